#include "TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace quorvel::hostsupport {

CTempFolder::CTempFolder(const std::string& what) {
  std::string pattern = ::testing::TempDir() + "quorvel-" + what + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

// Links inside are removed as links: what they lead to (a pty, another test's file) stays.
CTempFolder::~CTempFolder() {
  if (m_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace quorvel::hostsupport
