// Serial port numbers, their device names, and the ports the system lists as serial devices.
//
// Windows' port database numbers COM ports from 1 to 4096. USB serial adapters often get
// numbers above 9 (a PC that has seen many adapters reaches COM100 and beyond), and only the
// first nine open by their plain name: "COM12" does not open, "\\.\COM12" does (the "\\.\"
// form reaches every port, but the first nine keep the name they have always been opened by).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The range of port numbers the program knows, in one place.
constexpr UINT FIRST_COM_PORT = 1;
constexpr UINT LAST_COM_PORT = 4096;
// The highest port that opens by its plain "COM%d" name.
constexpr UINT LAST_PLAIN_NAME_PORT = 9;

// The name that opens port `port`: "COM5" up to COM9, "\\.\COM12" above. Empty outside the range.
std::string PortDeviceName(UINT port);

// The number of a port as the system's serial device map writes it ("COM12"); 0 when `name`
// is not such a name within the range (no sign, blanks, leading zeros or trailing text).
UINT PortNumberOfName(const char* name);

// The ports above COM9 that the system's serial device map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// where Windows' own tools look) lists, within the range, ascending, each once. Empty when the
// map cannot be read (no serial device has ever been present).
std::vector<UINT> MappedPortsAboveNine();
