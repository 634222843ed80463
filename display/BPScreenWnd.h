// CBPScreenWnd: the panel the operator watches from across the room, so it shows one thing at
// a time, large: nothing while idle, the live cuff pressure while measuring, the result after.
// While the cuff inflates, values arrive many times a second. Painting each of them would spend
// the UI thread, which also has to take the line's bytes as they come, on pictures nobody could
// tell apart, so paints are spaced out (REPAINT_SPACING_MS). No value is lost in between: the
// latest one is stored, and the next paint, whoever asked for it, draws that. Double-clicking
// swaps the live and the result view, so that after a result the operator can look at the last
// cuff pressure once more, and back.
//
// Its sizes and positions are 96-dpi units, scaled at each paint to the DPI the window is shown
// at. Its window text says in words what it shows (empty while idle), so that a screen reader
// reads it as the panel's name; a change of view, a result and an error are announced to screen
// readers at once, the live pressure at most once a second.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "framework/Dpi.h"
#include "framework/Wnd.h"

constexpr int VIEW_IDLE = 0;
constexpr int VIEW_MEASURING = 1;
constexpr int VIEW_RESULT = 2;

class CBPScreenWnd : public framework::CWnd {
 public:
  // Millisecond tick count; replaceable so that the repaint spacing can be tested.
  using TickSource = DWORD (*)();

  static constexpr uint16_t MAX_PRESSURE = 300;
  static constexpr DWORD REPAINT_SPACING_MS = 100;
  // A live pressure changes the window text (and tells screen readers) at most this often:
  // readers queue what they are told, and a value read out 20 times a second helps nobody.
  static constexpr DWORD NAME_SPACING_MS = 1000;

  CBPScreenWnd() = default;
  ~CBPScreenWnd() override;

  static const framework::MessageMapBase& GetThisMessageMap();
  const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  // A cuff is never pumped beyond MAX_PRESSURE, so a larger value can only be a damaged one:
  // it is dropped rather than drawn. The repaint a new value asks for waits until
  // REPAINT_SPACING_MS after the start of the previous paint, and draws over the old picture
  // without clearing it first: a cleared background behind the large digits is seen as flicker.
  void SetPressure(uint16_t pressure);
  void SetResult(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia, uint16_t pulse);
  void SetView(int view);
  // The DPI to draw at from now on, as Windows announces it when the window moves to a screen
  // of another scaling (WM_DPICHANGED); until then, the DPI the window is shown at.
  void SetDpi(int dpi);
  // Tells screen readers again what the panel shows (an error has been reported meanwhile).
  void Announce();

  // Draws the current view into `dc` over `client`: what a paint shows.
  void Draw(HDC dc, const RECT& client) const;
  // What the panel shows, in words: the window text it takes (code page 936).
  std::string SpokenText() const;
  // The DPI the next paint draws at.
  int Dpi() const;

  void SetTickSource(TickSource source) { m_pfnTick = source; }

  int View() const { return m_nView; }
  uint16_t Pressure() const { return m_nPressure; }
  uint16_t Systolic() const { return m_nSystolic; }
  uint16_t Diastolic() const { return m_nDiastolic; }
  uint16_t Arrhythmia() const { return m_nArrhythmia; }
  uint16_t Pulse() const { return m_nPulse; }
  DWORD LastPaintTick() const { return m_dwLastPaint; }
  const std::string& MeasuringCaption() const { return m_strMeasuring; }
  const std::string& FinishedCaption() const { return m_strFinished; }

 private:
  int OnCreate(CREATESTRUCTW* cs);
  void OnPaint();
  void OnLButtonDblClk(UINT flags, POINT point);
  LRESULT OnUpdateName(WPARAM, LPARAM);

  // Draws the caption and returns the centre point of the value area.
  POINT DrawCaption(HDC dc, const RECT& client, const framework::CDpiScale& scaled) const;
  void DrawResult(HDC dc, const RECT& client, const framework::CDpiScale& scaled) const;
  void DrawPressure(HDC dc, const RECT& client, POINT centre, const framework::CDpiScale& scaled) const;
  // Asks for the window text to be brought up to date once the current message is handled,
  // so that a view change and its values (a result) make one change; `announce`: tell screen
  // readers even when the words stay the same.
  void RequestName(bool announce);

  std::string m_strFinished;
  std::string m_strMeasuring;
  uint16_t m_nPressure = 0;
  uint16_t m_nSystolic = 0;
  uint16_t m_nDiastolic = 0;
  uint16_t m_nArrhythmia = 0;  // kept, never drawn
  uint16_t m_nPulse = 0;
  int m_nView = VIEW_IDLE;
  DWORD m_dwLastPaint = 0;
  int m_nDpi = 0;  // 0: the DPI the window is shown at
  std::string m_strName;  // the window text as last set
  DWORD m_dwLastName = 0;
  bool m_bNamePending = false;
  bool m_bAnnounce = false;
  TickSource m_pfnTick = [] { return GetTickCount(); };
};
