// Replaces, for its lifetime, what this executable's calls of one imported system function
// reach: its entry in the executable's import address table. For a test that needs a system
// call to fail as it does on some machines (a serial driver that refuses a line setting)
// where the test machine's driver never fails it. One at a time per function.
#pragma once

#include <windows.h>

namespace quorvel::winsupport {

class CImportPatch {
 public:
  // `dll` as the executable names it (case does not matter), `function` by name.
  CImportPatch(const char* dll, const char* function, void* replacement);
  ~CImportPatch();
  CImportPatch(const CImportPatch&) = delete;
  CImportPatch& operator=(const CImportPatch&) = delete;

  // False when the executable does not import that function (nothing was replaced).
  bool Patched() const { return m_pSlot != nullptr; }

 private:
  static void Write(void** slot, void* value);

  void** m_pSlot = nullptr;
  void* m_pOriginal = nullptr;
};

}  // namespace quorvel::winsupport
