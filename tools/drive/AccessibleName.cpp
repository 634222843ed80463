/*
 * Asks a window's client object for its accessible name and hands it back as a string that owns
 * its text, releasing the system's object and string on the way.
 */
#include "AccessibleName.h"

#include <oleacc.h>

namespace quorvel::drive {
namespace {

// Spelled out: mingw-w64's libraries give IID_IAccessible a wrong value.
constexpr GUID kIidAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace

std::optional<std::wstring> AccessibleName(HWND wnd) {
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(wnd, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible,
                                        reinterpret_cast<void**>(&object))) ||
      object == nullptr) {
    return std::nullopt;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  const HRESULT result = object->get_accName(self, &name);
  object->Release();
  if (FAILED(result)) return std::nullopt;
  // A call can succeed without giving a name, which leaves the pointer null and yields an empty
  // string. SysStringLen keeps the full length even when the text holds a null character.
  std::wstring text = name != nullptr ? std::wstring(name, SysStringLen(name)) : std::wstring();
  SysFreeString(name);
  return text;
}

}  // namespace quorvel::drive
