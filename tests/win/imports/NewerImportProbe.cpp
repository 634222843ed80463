// A program that imports Windows 10's GetDpiForWindow directly (the program itself loads it at
// run time with a fallback): the import check must reject it. Never run, only read.
#include <windows.h>

extern "C" __declspec(dllimport) UINT WINAPI GetDpiForWindow(HWND window);

int main() { return static_cast<int>(GetDpiForWindow(GetDesktopWindow())); }
