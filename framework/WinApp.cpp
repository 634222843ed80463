/*
 * Holds the one application pointer that the free functions here work through: RunApplication
 * drives start-up and the message loop on it, and RouteCommandToApp and AppMessageBox consult it
 * but also cope with null. An application object must therefore be constructed before
 * RunApplication is called, which otherwise returns -1.
 */
#include "framework/WinApp.h"

#include <utility>

#include "framework/Text.h"
#include "framework/Wnd.h"

namespace framework {

namespace {
CWinApp* g_pApp = nullptr;
MessageBoxSink g_messageBoxSink;
int g_nShellManagers = 0;
VisualManager g_visualManager = VisualManager::None;
}  // namespace

CWinApp::CWinApp() : m_strAppTitle(TitleFromModuleName(nullptr)) { g_pApp = this; }

CWinApp::~CWinApp() {
  // An object that has been superseded by a later one leaves that registration alone.
  if (g_pApp == this) g_pApp = nullptr;
}

const MessageMapBase& CWinApp::GetThisMessageMap() {
  using M = MessageMap<CWinApp>;
  static const M map(&CCmdTarget::GetThisMessageMap(), {
      M::OnCommand(0, ID_APP_HELP, &CWinApp::OnHelp),
  });
  return map;
}

CWinApp* TheApp() { return g_pApp; }

std::wstring TitleFromModuleName(HINSTANCE instance) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
  // A failed call gives length 0 and so an empty title.
  std::wstring name(path, length);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(L'.');
  // The last dot counts, so "a.b.exe" gives "a.b"; a name whose only dot comes first is kept
  // whole.
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

int RunApplication(HINSTANCE instance) {
  CWinApp* app = g_pApp;
  if (app == nullptr) return -1;
  app->m_hInstance = instance;
  if (!app->InitInstance()) return app->ExitInstance();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Here ExitInstance's value is dropped: the exit code is the one passed to PostQuitMessage, such
  // as the 1 CWnd::EndForFault posts.
  app->ExitInstance();
  return static_cast<int>(msg.wParam);
}

bool RouteCommandToApp(WPARAM wParam, LPARAM lParam) {
  return g_pApp != nullptr && g_pApp->OnWndMsg(WM_COMMAND, wParam, lParam, nullptr);
}

int AppMessageBox(const char* text, UINT type) {
  HWND owner = nullptr;
  std::wstring caption = TitleFromModuleName(nullptr);
  if (g_pApp != nullptr) {
    if (g_pApp->m_pMainWnd != nullptr) owner = g_pApp->m_pMainWnd->GetSafeHwnd();
    caption = g_pApp->AppTitle();
  }
  const std::wstring wide = WideText(text);
  // The sink's return value stands in for the button the operator would have pressed.
  if (g_messageBoxSink) return g_messageBoxSink(owner, wide, caption, type);
  return MessageBoxW(owner, wide.c_str(), caption.c_str(), type);
}

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
  return std::exchange(g_messageBoxSink, std::move(sink));
}

CShellManager::CShellManager() { ++g_nShellManagers; }
CShellManager::~CShellManager() { --g_nShellManagers; }
int CShellManager::LiveCount() { return g_nShellManagers; }

void SetDefaultVisualManager(VisualManager manager) { g_visualManager = manager; }
VisualManager DefaultVisualManager() { return g_visualManager; }

}  // namespace framework
