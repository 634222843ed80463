/*
 * Closes descriptors through Reset alone, for destruction and replacement alike, and turns errno
 * into readable messages.
 */
#include "SystemCalls.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::ports {

CUniqueFd::~CUniqueFd() { Reset(-1); }

void CUniqueFd::Reset(int fd) {
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace quorvel::ports
