// The pressure panel's colours as the tests expect to find them in its drawing: written once
// for every test that reads the panel's pixels, and on purpose not taken from display/, so that
// a colour changed there by mistake fails the tests instead of moving them along.
#pragma once

#include <windows.h>

namespace quorvel::winsupport::panel {

constexpr COLORREF kBlue = RGB(0, 0, 128);        // the background
constexpr COLORREF kWhite = RGB(255, 255, 255);   // the values: live pressure, result lines
constexpr COLORREF kGrey = RGB(192, 192, 192);    // the pressure's unit
constexpr COLORREF kYellow = RGB(255, 255, 128);  // the captions

}  // namespace quorvel::winsupport::panel
