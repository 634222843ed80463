// The program's entry: the one application object, then the framework's start-up.
#include <windows.h>

#include "app/QuorvelApp.h"
#include "framework/WinApp.h"

CQuorvelApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return framework::RunApplication(instance);
}
