// CWinApp: the application object. Exactly one exists, constructed before the entry runs;
// its constructor registers it as the application and takes the title from the executable's
// name. RunApplication (called from WinMain) calls InitInstance once and returns at once
// when that returns false; otherwise it runs the message loop until WM_QUIT.
// Also here: the message box with the application's title as caption (with a seam for tests;
// its text is given in code page 936 and shown through the wide call, framework/Text.h)
// and the stand-ins for the shell manager, the visual manager and embedded-control hosting.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "framework/MessageMap.h"

namespace framework {

class CWnd;

// Command the application object answers on its own (help).
constexpr UINT ID_APP_HELP = 0xE146;

class CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;

  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  // Instance start-up: true to enter the message loop, false to end the program.
  virtual BOOL InitInstance() { return TRUE; }
  // Called when the program ends after the message loop; the process exit code.
  virtual int ExitInstance() { return 0; }

  // Settings key name: kept, nothing is written under it.
  void SetRegistryKey(const char* key) { m_strRegistryKey = key ? key : ""; }
  const std::string& RegistryKey() const { return m_strRegistryKey; }
  // Embedded-control hosting: remembered only; nothing here hosts controls yet.
  void EnableControlContainer() { m_bControlContainer = true; }
  bool ControlContainerEnabled() const { return m_bControlContainer; }

  const std::wstring& AppTitle() const { return m_strAppTitle; }
  HINSTANCE Instance() const { return m_hInstance; }
  // How many times the help command arrived (it shows nothing).
  int HelpRequests() const { return m_nHelpRequests; }

  CWnd* m_pMainWnd = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;

 protected:
  void OnHelp() { ++m_nHelpRequests; }

 private:
  friend int RunApplication(HINSTANCE instance);
  std::wstring m_strAppTitle;
  std::string m_strRegistryKey;
  HINSTANCE m_hInstance = nullptr;
  bool m_bControlContainer = false;
  int m_nHelpRequests = 0;
};

// The registered application object; null before one is constructed.
CWinApp* TheApp();
// The application's title: the executable's base name without extension (as the file system
// spells it, in whatever characters).
std::wstring TitleFromModuleName(HINSTANCE instance);

// The program's entry: start-up, message loop while InitInstance said so, exit code.
int RunApplication(HINSTANCE instance);

// Offers a command no window took to the application object's map.
bool RouteCommandToApp(WPARAM wParam, LPARAM lParam);

// Message box owned by the main window with the application's title as caption; `text` is in
// code page 936.
int AppMessageBox(const char* text, UINT type = MB_OK);
// Replaces how AppMessageBox shows its box (tests read the texts instead of a modal box): it
// gets the wide texts the box would show. An empty function restores the real box. Returns the
// previous one.
using MessageBoxSink = std::function<int(HWND owner, const std::wstring& text,
                                         const std::wstring& caption, UINT type)>;
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);

// Shell manager: lives for the start-up's duration; nothing of the shell is used yet.
class CShellManager {
 public:
  CShellManager();
  ~CShellManager();
  CShellManager(const CShellManager&) = delete;
  CShellManager& operator=(const CShellManager&) = delete;
  static int LiveCount();
};

// Visual manager: the look of the framework's own drawing. Only the native look exists.
enum class VisualManager { None, WindowsNative };
void SetDefaultVisualManager(VisualManager manager);
VisualManager DefaultVisualManager();

}  // namespace framework
