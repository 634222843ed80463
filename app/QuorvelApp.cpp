/*
 * Start-up registers the common controls and sets up the framework before any window exists, then
 * runs the dialog from an inner scope so that it is destroyed before the shell manager.
 */
#include "app/QuorvelApp.h"

#include <windows.h>

#include <commctrl.h>

#include <memory>

#include "app/QuorvelDlg.h"

CQuorvelApp::CQuorvelApp() { m_dwRestartManagerSupportFlags = 1; }

const framework::MessageMapBase& CQuorvelApp::GetThisMessageMap() {
  using M = framework::MessageMap<CQuorvelApp>;
  // Built once, on the first call, and linked to the base class's map.
  static const M map(&CWinApp::GetThisMessageMap(), {
      M::OnCommand(0, framework::ID_APP_HELP, &CQuorvelApp::OnHelp),
  });
  return map;
}

BOOL CQuorvelApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CWinApp::InitInstance();
  EnableControlContainer();
  auto shellManager = std::make_unique<framework::CShellManager>();
  framework::SetDefaultVisualManager(framework::VisualManager::WindowsNative);
  SetRegistryKey(REGISTRY_KEY);

  {
    CQuorvelDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();  // the result does not matter: the program ends either way
    // Cleared while dlg still exists, since the pointer would otherwise dangle once the scope
    // ends.
    m_pMainWnd = nullptr;
  }  // the dialog object is destroyed here

  shellManager.reset();
  return FALSE;
}
