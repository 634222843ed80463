// CQuorvelApp: the application object. Its start-up prepares the framework, runs the main
// dialog modally and returns false, so the program ends when the dialog does.
#pragma once

#include "framework/WinApp.h"
#include "res/texts.h"

class CQuorvelApp : public framework::CWinApp {
 public:
  // Settings key of the framework; the program itself stores nothing there.
  static constexpr const char* REGISTRY_KEY = quorvel::texts::REGISTRY_KEY;

  CQuorvelApp();

  static const framework::MessageMapBase& GetThisMessageMap();
  const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  BOOL InitInstance() override;
};
