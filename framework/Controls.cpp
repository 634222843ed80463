/*
 * Reads a combo box entry's text, asking for its length first to size the buffer; if either
 * request fails, the result is empty.
 */
#include "framework/Controls.h"

#include <vector>

namespace framework {

std::string CComboBox::GetLBText(int index) const {
  const int length = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  // The reported length leaves out the terminator: 5 characters need 6 bytes.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  const int copied = Send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  if (copied == CB_ERR) return {};
  return std::string(buffer.data(), static_cast<size_t>(copied));
}

}  // namespace framework
