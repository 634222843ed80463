// A folder of a test's own for the files it makes, under the tests' temporary folder
// (testing::TempDir(), which the test runner may point elsewhere). It goes, with all it holds,
// when its owner does: a test that stops at a failed assertion leaves nothing behind either.
#pragma once

#include <string>

namespace quorvel::hostsupport {

class CTempFolder {
 public:
  // Named quorvel-<what>-XXXXXX, the X made unique.
  explicit CTempFolder(const std::string& what);
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  // False where the folder could not be made; Path() is then empty.
  bool IsMade() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }
  // The path of `name` inside the folder.
  std::string PathOf(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace quorvel::hostsupport
