// CButton and CComboBox: wrappers over a dialog's controls, which the dialog owns.
// They are bound to their controls by the dialog's binding step (CControlBinder).
#pragma once

#include <windows.h>

#include <string>

#include "framework/Wnd.h"

namespace framework {

class CButton : public CWnd {};

class CComboBox : public CWnd {
 public:
  // Index of the new entry (sorted lists place it in order), or CB_ERR.
  int AddString(const char* text) { return Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
  int GetCount() const { return Send(CB_GETCOUNT, 0, 0); }
  int SetCurSel(int index) { return Send(CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
  int GetCurSel() const { return Send(CB_GETCURSEL, 0, 0); }
  // Text of list entry `index`; empty when there is no such entry.
  std::string GetLBText(int index) const;

 private:
  int Send(UINT msg, WPARAM wParam, LPARAM lParam) const {
    return static_cast<int>(::SendMessageA(m_hWnd, msg, wParam, lParam));
  }
};

}  // namespace framework
