// What the tools share around system calls: the one owner of a file descriptor, and the
// message that tells what a failed call was doing and why it failed.
#pragma once

#include <string>

namespace quorvel::ports {

// Owns a file descriptor and closes it in its destructor; -1 holds none.
class CUniqueFd {
 public:
  CUniqueFd() = default;
  ~CUniqueFd();
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;

  // Closes what it held and takes fd (which may be -1).
  void Reset(int fd);

  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// "<what>: <the text of errno>"; call it before anything else can change errno.
std::string SystemError(const std::string& what);

}  // namespace quorvel::ports
