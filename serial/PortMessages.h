// Notifications from a port's listener thread to its owner window. Each is sent
// synchronously; the second parameter is the port number n of "COM%d".
#pragma once

#include <windows.h>

constexpr UINT WM_PORT_BREAK = WM_USER + 1;    // line event mask holds EV_BREAK
constexpr UINT WM_PORT_CTS = WM_USER + 2;      // ... EV_CTS
constexpr UINT WM_PORT_LINEERR = WM_USER + 4;  // ... EV_ERR
constexpr UINT WM_PORT_RING = WM_USER + 5;     // ... EV_RING
constexpr UINT WM_PORT_RXBYTE = WM_USER + 7;   // one received byte, first parameter 0..255
constexpr UINT WM_PORT_RXFLAG = WM_USER + 8;   // ... EV_RXFLAG; sent before each drain
// Not a line event: the listener has given up on a line that is lost (its device has gone,
// or the same operation kept failing). Sent at most once per listener, before the failure is
// shown, and not after a stop request.
constexpr UINT WM_PORT_LINELOST = WM_USER + 9;
// Posted, not sent, by a listener that lost its line, once it has ended: the owner hands it to
// the port (CSerialPort::CloseLostLine), which then closes the device.
constexpr UINT WM_PORT_LISTENER_END = WM_USER + 10;
