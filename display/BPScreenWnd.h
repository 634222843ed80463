// CBPScreenWnd: the dark blue pressure panel. Three views: empty (idle), the live cuff
// pressure with its unit (measuring), and systolic, diastolic and pulse (result).
// Live pressure asks for a repaint at most once per 100 ms after the last paint began;
// a double-click switches between the measuring and result views.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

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

  CBPScreenWnd() = default;
  ~CBPScreenWnd() override;

  static const framework::MessageMapBase& GetThisMessageMap();
  const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  // Values above MAX_PRESSURE are ignored. Repaints (without erasing) only when more than
  // REPAINT_SPACING_MS have passed since the last paint began.
  void SetPressure(uint16_t pressure);
  void SetResult(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia, uint16_t pulse);
  void SetView(int view);

  // Draws the current view into `dc` over `client`: what a paint shows.
  void Draw(HDC dc, const RECT& client) const;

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

  // Draws the caption and returns the centre point of the value area.
  POINT DrawCaption(HDC dc, const RECT& client) const;
  void DrawResult(HDC dc, const RECT& client) const;
  void DrawPressure(HDC dc, const RECT& client, POINT centre) const;

  std::string m_strFinished;
  std::string m_strMeasuring;
  uint16_t m_nPressure = 0;
  uint16_t m_nSystolic = 0;
  uint16_t m_nDiastolic = 0;
  uint16_t m_nArrhythmia = 0;  // kept, never drawn
  uint16_t m_nPulse = 0;
  int m_nView = VIEW_IDLE;
  DWORD m_dwLastPaint = 0;
  TickSource m_pfnTick = [] { return GetTickCount(); };
};
