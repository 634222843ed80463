#include "display/BPScreenWnd.h"

#include <string>

#include "framework/Gdi.h"
#include "framework/Text.h"
#include "res/texts.h"

namespace {

constexpr COLORREF kBackground = RGB(0, 0, 128);
constexpr COLORREF kCaptionColour = RGB(255, 255, 128);
constexpr COLORREF kValueColour = RGB(255, 255, 255);
constexpr COLORREF kUnitColour = RGB(192, 192, 192);

constexpr wchar_t kFace[] = L"Tahoma";
// Character heights (negative requests) and weights.
constexpr int kCaptionHeight = -12, kCaptionWeight = 500;
constexpr int kResultHeight = -18, kResultWeight = 700;
constexpr int kPressureHeight = -28, kPressureWeight = 700;
constexpr int kUnitHeight = -16, kUnitWeight = 600;

constexpr int kCaptionInset = 4;
constexpr int kResultLeft = 20;
constexpr int kResultTops[] = {30, 52, 74};
constexpr int kUnitBottomLift = 4;

// The panel's texts are kept in code page 936 and drawn as UTF-16 (framework/Text.h): drawn
// narrow, they would be read in the selected font's code page, the system's.
SIZE MeasureSingleLine(HDC dc, const std::wstring& text) {
  RECT box{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_CALCRECT);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

}  // namespace

CBPScreenWnd::~CBPScreenWnd() { DestroyWindow(); }

const framework::MessageMapBase& CBPScreenWnd::GetThisMessageMap() {
  using M = framework::MessageMap<CBPScreenWnd>;
  static const M map(&CWnd::GetThisMessageMap(), {
      M::OnCreate(&CBPScreenWnd::OnCreate),
      M::OnDestroy(&CBPScreenWnd::OnDestroy),
      M::OnPaint(&CBPScreenWnd::OnPaint),
      M::OnLButtonDblClk(&CBPScreenWnd::OnLButtonDblClk),
  });
  return map;
}

void CBPScreenWnd::SetPressure(uint16_t pressure) {
  if (pressure > MAX_PRESSURE) return;
  m_nPressure = pressure;
  if (m_hWnd != nullptr && m_pfnTick() - m_dwLastPaint > REPAINT_SPACING_MS) Invalidate(false);
}

void CBPScreenWnd::SetResult(uint16_t systolic, uint16_t diastolic, uint16_t arrhythmia, uint16_t pulse) {
  m_nSystolic = systolic;
  m_nDiastolic = diastolic;
  m_nArrhythmia = arrhythmia;
  m_nPulse = pulse;
  if (m_hWnd != nullptr) Invalidate(true);
}

void CBPScreenWnd::SetView(int view) {
  m_nView = view;
  if (m_hWnd != nullptr) Invalidate(true);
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
    if (m_hWnd != nullptr) Invalidate(true);
  }
  Default();
}

void CBPScreenWnd::OnPaint() {
  framework::CPaintDC dc(m_hWnd);
  m_dwLastPaint = m_pfnTick();
  RECT client{};
  GetClientRect(&client);
  Draw(dc.Handle(), client);
}

void CBPScreenWnd::Draw(HDC dc, const RECT& client) const {
  {
    framework::CSolidBrush background(kBackground);
    FillRect(dc, &client, background.Get());
  }
  if (m_nView == VIEW_IDLE) return;
  SetBkMode(dc, TRANSPARENT);
  const POINT centre = DrawCaption(dc, client);
  if (m_nView == VIEW_RESULT) {
    DrawResult(dc, client);
  } else {
    DrawPressure(dc, client, centre);
  }
}

POINT CBPScreenWnd::DrawCaption(HDC dc, const RECT& client) const {
  framework::CFont font(kFace, kCaptionHeight, kCaptionWeight);
  framework::CSelectGuard selectFont(dc, font.Get());
  framework::CTextColorGuard colour(dc, kCaptionColour);
  const std::wstring caption = framework::WideText(m_nView == VIEW_RESULT ? m_strFinished : m_strMeasuring);
  TextOutW(dc, client.left + kCaptionInset, client.top + kCaptionInset, caption.c_str(),
           static_cast<int>(caption.size()));
  // The value area is centred below the caption's height, whatever the view shows.
  const int captionHeight = MeasureSingleLine(dc, framework::WideText(m_strFinished)).cy;
  return POINT{(client.left + client.right) / 2, (client.top + client.bottom) / 2 + captionHeight / 2};
}

void CBPScreenWnd::DrawResult(HDC dc, const RECT& client) const {
  framework::CFont font(kFace, kResultHeight, kResultWeight);
  framework::CSelectGuard selectFont(dc, font.Get());
  framework::CTextColorGuard colour(dc, kValueColour);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  const std::wstring lines[3] = {
      framework::WideFormat(quorvel::texts::SCREEN_SYSTOLIC_FORMAT, m_nSystolic),
      framework::WideFormat(quorvel::texts::SCREEN_DIASTOLIC_FORMAT, m_nDiastolic),
      framework::WideFormat(quorvel::texts::SCREEN_PULSE_FORMAT, m_nPulse),
  };
  for (int i = 0; i < 3; ++i) {
    TextOutW(dc, client.left + kResultLeft, client.top + kResultTops[i], lines[i].c_str(),
             static_cast<int>(lines[i].size()));
  }
}

void CBPScreenWnd::DrawPressure(HDC dc, const RECT& client, POINT centre) const {
  RECT number{};
  {
    framework::CFont font(kFace, kPressureHeight, kPressureWeight);
    framework::CSelectGuard selectFont(dc, font.Get());
    framework::CTextColorGuard colour(dc, kValueColour);
    const std::wstring text = framework::WideFormat("%3d ", m_nPressure);
    const SIZE size = MeasureSingleLine(dc, text);
    number = RECT{centre.x - size.cx / 2, centre.y - size.cy / 2, centre.x + size.cx / 2,
                  centre.y + size.cy / 2};
    DrawTextW(dc, text.c_str(), -1, &number, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  framework::CFont font(kFace, kUnitHeight, kUnitWeight);
  framework::CSelectGuard selectFont(dc, font.Get());
  framework::CTextColorGuard colour(dc, kUnitColour);
  RECT unit{number.right, number.top, client.right, number.bottom - kUnitBottomLift};
  DrawTextW(dc, framework::WideText(quorvel::texts::SCREEN_PRESSURE_UNIT).c_str(), -1, &unit,
            DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}
