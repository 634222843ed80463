/*
 * Keeps the latest readings and the current view, draws them on request and keeps the window text
 * in step. The setters store first and then, if the window exists, invalidate it or post a request
 * for new text. OnPaint notes the time and hands over to Draw, which follows m_nView: a blank
 * background when idle, otherwise a caption with either three result lines or the large pressure
 * and its unit. The captions are loaded in OnCreate, so they are empty before that.
 */
#include "display/BPScreenWnd.h"

#include <cstdio>
#include <string>
#include <utility>

#include "framework/Gdi.h"
#include "framework/Text.h"
#include "res/texts.h"

namespace {

constexpr COLORREF kBackground = RGB(0, 0, 128);
constexpr COLORREF kCaptionColour = RGB(255, 255, 128);
constexpr COLORREF kValueColour = RGB(255, 255, 255);
constexpr COLORREF kUnitColour = RGB(192, 192, 192);

constexpr wchar_t kFace[] = L"Tahoma";
// Character heights (negative requests) and weights; sizes and offsets in 96-dpi units.
constexpr int kCaptionHeight = -12, kCaptionWeight = 500;
constexpr int kResultHeight = -18, kResultWeight = 700;
constexpr int kPressureHeight = -28, kPressureWeight = 700;
constexpr int kUnitHeight = -16, kUnitWeight = 600;

constexpr int kCaptionInset = 4;
constexpr int kResultLeft = 20;
constexpr int kResultTops[] = {30, 52, 74};
constexpr int kUnitBottomLift = 4;

// Posted to the panel itself: bring the window text up to date.
constexpr UINT WM_SCREEN_NAME = WM_APP + 1;

// The panel's texts are kept in code page 936 and drawn as UTF-16 (framework/Text.h): drawn
// narrow, they would be read in the selected font's code page, the system's.
SIZE MeasureSingleLine(HDC dc, const std::wstring& text) {
  RECT box{0, 0, 0, 0};
  // DT_CALCRECT draws nothing and only sizes the box, using the font selected in `dc`: select the
  // font before measuring.
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_CALCRECT);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

}  // namespace

// The window goes while this part of the object still exists, so messages sent during its
// destruction still find this class's handlers.
CBPScreenWnd::~CBPScreenWnd() { DestroyWindow(); }

const framework::MessageMapBase& CBPScreenWnd::GetThisMessageMap() {
  using M = framework::MessageMap<CBPScreenWnd>;
  static const M map(&CWnd::GetThisMessageMap(), {
      M::OnCreate(&CBPScreenWnd::OnCreate),
      M::OnDestroy(&CBPScreenWnd::OnDestroy),
      M::OnPaint(&CBPScreenWnd::OnPaint),
      M::OnLButtonDblClk(&CBPScreenWnd::OnLButtonDblClk),
      M::OnMessage(WM_SCREEN_NAME, &CBPScreenWnd::OnUpdateName),
  });
  return map;
}

void CBPScreenWnd::SetPressure(uint16_t pressure) {
  if (pressure > MAX_PRESSURE) return;
  m_nPressure = pressure;
  if (m_hWnd == nullptr) return;
  // Unsigned subtraction keeps the spacing right when the tick count wraps: last paint at
  // 0xFFFFFFF0 and now 0x70 gives 128 ms, over 100, so it repaints. Exactly 100 ms does not.
  if (m_pfnTick() - m_dwLastPaint > REPAINT_SPACING_MS) Invalidate(false);
  // Here the limit itself counts: 999 ms waits, 1000 ms asks. The words of the other views do not
  // contain the live pressure, so a new value leaves them as they are.
  if (m_nView == VIEW_MEASURING && m_pfnTick() - m_dwLastName >= NAME_SPACING_MS) RequestName(false);
}

// Stores the result without changing the view; a SetView call in the same message handler shares
// the one posted text update.
void CBPScreenWnd::SetResult(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia, uint16_t pulse) {
  m_nSystolic = systolic;
  m_nDiastolic = diastolic;
  m_nArrhythmia = arrhythmia;
  m_nPulse = pulse;
  if (m_hWnd == nullptr) return;
  Invalidate(true);
  RequestName(true);
}

void CBPScreenWnd::SetView(int view) {
  m_nView = view;
  if (m_hWnd == nullptr) return;
  Invalidate(true);
  RequestName(true);
}

void CBPScreenWnd::SetDpi(int dpi) {
  m_nDpi = dpi;
  if (m_hWnd != nullptr) Invalidate(true);
}

void CBPScreenWnd::Announce() {
  if (m_hWnd != nullptr) RequestName(true);
}

int CBPScreenWnd::Dpi() const { return m_nDpi > 0 ? m_nDpi : framework::WindowDpi(m_hWnd); }

// A view that is neither measuring nor result leaves the text empty. snprintf cuts longer words at
// 159 bytes plus the terminator.
std::string CBPScreenWnd::SpokenText() const {
  char text[160] = "";
  if (m_nView == VIEW_MEASURING) {
    std::snprintf(text, sizeof text, quorvel::texts::SCREEN_NAME_MEASURING_FORMAT, m_nPressure);
  } else if (m_nView == VIEW_RESULT) {
    std::snprintf(text, sizeof text, quorvel::texts::SCREEN_NAME_RESULT_FORMAT, m_nSystolic, m_nDiastolic,
                  m_nPulse);
  }
  return text;
}

// A request made while one is already posted only adds its announce flag, which stays set until
// OnUpdateName takes it. If posting fails, pending stays false and the next request tries again.
void CBPScreenWnd::RequestName(bool announce) {
  m_bAnnounce = m_bAnnounce || announce;
  if (m_bNamePending) return;
  m_bNamePending = PostMessageW(m_hWnd, WM_SCREEN_NAME, 0, 0) != FALSE;
}

// Screen readers ask the window for its name (its text) and are told of a change by the
// name-change event of its client object, the object they are given for the window.
LRESULT CBPScreenWnd::OnUpdateName(WPARAM, LPARAM) {
  // Cleared before the text is built, so a request made from here on posts a message of its own.
  m_bNamePending = false;
  m_dwLastName = m_pfnTick();  // looked at now: a live value unchanged meanwhile waits again
  const bool announce = std::exchange(m_bAnnounce, false);
  std::string name = SpokenText();
  if (name == m_strName && !announce) return 0;
  if (name != m_strName) {
    SetWindowTextW(m_hWnd, framework::WideText(name).c_str());
    m_strName = std::move(name);
  }
  // Raised after the text is set, so a reader that asks at once gets the new name.
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, m_hWnd, OBJID_CLIENT, CHILDID_SELF);
  return 0;
}

int CBPScreenWnd::OnCreate(CREATESTRUCTW* cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  m_strMeasuring = quorvel::texts::SCREEN_MEASURING;
  m_strFinished = quorvel::texts::SCREEN_FINISHED;
  return 0;
}

void CBPScreenWnd::OnLButtonDblClk(UINT, POINT) {
  if (m_nView == VIEW_MEASURING || m_nView == VIEW_RESULT) {
    m_nView = m_nView == VIEW_MEASURING ? VIEW_RESULT : VIEW_MEASURING;
    if (m_hWnd != nullptr) {
      Invalidate(true);
      RequestName(true);
    }
  }
  Default();
}

void CBPScreenWnd::OnPaint() {
  framework::CPaintDC dc(m_hWnd);
  // Taken before drawing, so the spacing in SetPressure runs from the start of a paint.
  m_dwLastPaint = m_pfnTick();
  RECT client{};
  GetClientRect(&client);
  Draw(dc.Get(), client);
}

void CBPScreenWnd::Draw(HDC dc, const RECT& client) const {
  {
    framework::CSolidBrush background(kBackground);
    FillRect(dc, &client, background.Get());
  }
  if (m_nView == VIEW_IDLE) return;
  SetBkMode(dc, TRANSPARENT);
  // Every size and offset below is in 96-dpi units, scaled here to this paint's DPI.
  const framework::CDpiScale scaled(Dpi());
  const POINT centre = DrawCaption(dc, client, scaled);
  if (m_nView == VIEW_RESULT) {
    DrawResult(dc, client, scaled);
  } else {
    DrawPressure(dc, client, centre, scaled);
  }
}

POINT CBPScreenWnd::DrawCaption(HDC dc, const RECT& client, const framework::CDpiScale& scaled) const {
  framework::CFont font(kFace, scaled(kCaptionHeight), kCaptionWeight);
  // Declared after `font` and so destroyed before it: a GDI font must not be deleted while it is
  // selected. Keep this order in the other drawing methods too.
  framework::CSelectGuard selectFont(dc, font.Get());
  framework::CTextColorGuard colour(dc, kCaptionColour);
  const std::wstring caption = framework::WideText(m_nView == VIEW_RESULT ? m_strFinished : m_strMeasuring);
  TextOutW(dc, client.left + scaled(kCaptionInset), client.top + scaled(kCaptionInset), caption.c_str(),
           static_cast<int>(caption.size()));
  // The value area is centred below the caption's height, whatever the view shows.
  const int captionHeight = MeasureSingleLine(dc, framework::WideText(m_strFinished)).cy;
  // Half the caption's height lowers the centre: a client area of 200 by 120 with a 14-pixel
  // caption gives (100, 67).
  return POINT{(client.left + client.right) / 2, (client.top + client.bottom) / 2 + captionHeight / 2};
}

void CBPScreenWnd::DrawResult(HDC dc, const RECT& client, const framework::CDpiScale& scaled) const {
  framework::CFont font(kFace, scaled(kResultHeight), kResultWeight);
  framework::CSelectGuard selectFont(dc, font.Get());
  framework::CTextColorGuard colour(dc, kValueColour);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  const std::wstring lines[3] = {
      framework::WideFormat(quorvel::texts::SCREEN_SYSTOLIC_FORMAT, m_nSystolic),
      framework::WideFormat(quorvel::texts::SCREEN_DIASTOLIC_FORMAT, m_nDiastolic),
      framework::WideFormat(quorvel::texts::SCREEN_PULSE_FORMAT, m_nPulse),
  };
  for (int i = 0; i < 3; ++i) {
    TextOutW(dc, client.left + scaled(kResultLeft), client.top + scaled(kResultTops[i]), lines[i].c_str(),
             static_cast<int>(lines[i].size()));
  }
}

void CBPScreenWnd::DrawPressure(HDC dc, const RECT& client, POINT centre, const framework::CDpiScale& scaled) const {
  RECT number{};
  {
    framework::CFont font(kFace, scaled(kPressureHeight), kPressureWeight);
    framework::CSelectGuard selectFont(dc, font.Get());
    framework::CTextColorGuard colour(dc, kValueColour);
    // Padding to three places turns 85 into " 85 ", and the trailing space makes the gap before
    // the unit.
    const std::wstring text = framework::WideFormat("%3d ", m_nPressure);
    const SIZE size = MeasureSingleLine(dc, text);
    number = RECT{centre.x - size.cx / 2, centre.y - size.cy / 2, centre.x + size.cx / 2,
                  centre.y + size.cy / 2};
    DrawTextW(dc, text.c_str(), -1, &number, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  framework::CFont font(kFace, scaled(kUnitHeight), kUnitWeight);
  framework::CSelectGuard selectFont(dc, font.Get());
  framework::CTextColorGuard colour(dc, kUnitColour);
  // Starts where the number ends. Raising the bottom by 4 moves the vertically centred unit up by
  // 2 at 96 dpi.
  RECT unit{number.right, number.top, client.right, number.bottom - scaled(kUnitBottomLift)};
  DrawTextW(dc, framework::WideText(quorvel::texts::SCREEN_PRESSURE_UNIT).c_str(), -1, &unit,
            DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}
