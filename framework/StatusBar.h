// CStatusBar: a status bar control (STATUSCLASSNAME) with indicator panes.
//
// Create takes a combined style: the high word is the window style (WS_CHILD, WS_VISIBLE),
// the low word the bar's placement (BAR_ALIGN_BOTTOM, BAR_BORDER_TOP). Panes have an id, a
// style and a width in pixels; the control itself wants the right edge of each part, so the
// widths are summed into edges whenever they change.
// A pane's text is given and read in code page 936 and reaches the control as UTF-16
// (framework/Text.h).
// RepositionBars gives the bars among a window's children (ids CONTROL_BAR_FIRST..CONTROL_BAR_LAST)
// their edge of the parent's client area.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "framework/Wnd.h"

namespace framework {

constexpr DWORD BAR_BORDER_TOP = 0x0200;
constexpr DWORD BAR_ALIGN_BOTTOM = 0x8000;
constexpr UINT CONTROL_BAR_FIRST = 0xE800;
constexpr UINT CONTROL_BAR_LAST = 0xE8FF;
constexpr UINT PANE_NORMAL = 0;
// Window property holding a bar's placement style, read by RepositionBars; it lives exactly
// as long as the bar's window.
constexpr char BAR_STYLE_PROP[] = "QuorvelBarStyle";

class CStatusBar : public CWnd {
 public:
  bool Create(CWnd* parent, DWORD style, UINT id);
  // One pane per id, each with no text, normal style and a default width.
  bool SetIndicators(const UINT* ids, int count);
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
  bool SetPaneText(int index, const char* text);
  std::string GetPaneText(int index) const;
  // The pane's text as the control holds it.
  std::wstring GetPaneWideText(int index) const;
  int GetCount() const { return static_cast<int>(m_panes.size()); }
  DWORD BarStyle() const { return m_dwBarStyle; }
  // Right edges of the control's parts as the control reports them.
  std::vector<int> PartEdges() const;

 private:
  struct Pane {
    UINT id;
    UINT style;
    int width;
  };
  bool ApplyParts();
  std::vector<Pane> m_panes;
  DWORD m_dwBarStyle = 0;
};

// Lays out the control bars of `parent`: bottom-aligned bars take the bottom of its client
// area at their own height, the full width.
void RepositionBars(CWnd& parent);

}  // namespace framework
