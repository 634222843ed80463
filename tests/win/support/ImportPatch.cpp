/*
 * Redirects one function that the running executable imports, by overwriting its pointer in the
 * import address table for as long as the object lives. Calls from other modules, or through a
 * pointer fetched earlier, still reach the original. Where no slot is found, construction and
 * destruction change nothing. Patches of the same slot must end in reverse order, as each puts
 * back what it found.
 */
#include "ImportPatch.h"

#include <cstring>

namespace quorvel::winsupport {

namespace {

// The import address table slot of `dll`!`function` in the module at `base`; null if none.
void** FindImportSlot(BYTE* base, const char* dll, const char* function) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0; ++desc) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    // Two parallel arrays: the loader overwrites the slots with addresses, while the names stay
    // readable. A match at names[2] therefore yields slots[2].
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name; its value must not be followed as an offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

}  // namespace

CImportPatch::CImportPatch(const char* dll, const char* function, void* replacement)
    : m_pSlot(FindImportSlot(reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr)), dll, function)) {
  if (m_pSlot == nullptr) return;
  m_pOriginal = *m_pSlot;
  Write(m_pSlot, replacement);
}

CImportPatch::~CImportPatch() {
  if (m_pSlot != nullptr) Write(m_pSlot, m_pOriginal);
}

// The table may lie in a read-only section once the loader has filled it.
void CImportPatch::Write(void** slot, void* value) {
  DWORD previous = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return;
  *slot = value;
  // VirtualProtect fails without a place for the old protection, so the variable is reused.
  VirtualProtect(slot, sizeof *slot, previous, &previous);
}

}  // namespace quorvel::winsupport
