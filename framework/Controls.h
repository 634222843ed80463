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
  // Index of the new entry, placed at `index` (-1: at the end) even in a sorted list, or CB_ERR.
  int InsertString(int index, const char* text) {
    return Send(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  }
  void ResetContent() { Send(CB_RESETCONTENT, 0, 0); }
  // A value of the caller's kept with entry `index`.
  int SetItemData(int index, DWORD_PTR data) {
    return Send(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
  }
  // The value kept with entry `index`; CB_ERR when there is no such entry.
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  }
  int GetCount() const { return Send(CB_GETCOUNT, 0, 0); }
  int SetCurSel(int index) { return Send(CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
  int GetCurSel() const { return Send(CB_GETCURSEL, 0, 0); }
  // True while the list is dropped down.
  bool GetDroppedState() const { return Send(CB_GETDROPPEDSTATE, 0, 0) != 0; }
  // Text of list entry `index`; empty when there is no such entry.
  std::string GetLBText(int index) const;

 private:
  int Send(UINT msg, WPARAM wParam, LPARAM lParam) const {
    return static_cast<int>(::SendMessageA(m_hWnd, msg, wParam, lParam));
  }
};

}  // namespace framework
