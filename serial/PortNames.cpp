#include "serial/PortNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/Owner.h"

namespace {

constexpr char SERIAL_DEVICE_MAP[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr char PORT_PREFIX[] = "COM";
constexpr size_t PORT_PREFIX_LENGTH = sizeof PORT_PREFIX - 1;

using CRegistryKey = framework::COwner<framework::RegistryKey>;

// `path` below `parent`, opened to read its values; empty when it cannot be.
CRegistryKey OpenKeyToRead(HKEY parent, const char* path) {
  HKEY key = nullptr;
  return CRegistryKey(RegOpenKeyExA(parent, path, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS ? key : nullptr);
}

// The port number of value `index`'s data; 0 when it is no port name. `more` is false once
// there is no such value, or the key cannot be read any further.
UINT PortOfValue(HKEY key, DWORD index, bool& more) {
  char valueName[256];
  DWORD valueNameLength = sizeof valueName;
  char data[32] = {};
  DWORD dataSize = sizeof data - 1;  // room for a terminator the registry need not store
  DWORD type = 0;
  const LONG status = RegEnumValueA(key, index, valueName, &valueNameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &dataSize);
  // A name too long for the buffer is only that value; any other failure ends the walk.
  more = status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
  if (status != ERROR_SUCCESS || type != REG_SZ) return 0;
  return PortNumberOfName(data);
}

}  // namespace

std::string PortDeviceName(UINT port) {
  if (port < FIRST_COM_PORT || port > LAST_COM_PORT) return std::string();
  char name[16];
  const char* format = port <= LAST_PLAIN_NAME_PORT ? "COM%d" : "\\\\.\\COM%d";
  std::snprintf(name, sizeof name, format, static_cast<int>(port));
  return name;
}

UINT PortNumberOfName(const char* name) {
  if (name == nullptr || std::strncmp(name, PORT_PREFIX, PORT_PREFIX_LENGTH) != 0) return 0;
  const char* digits = name + PORT_PREFIX_LENGTH;
  if (*digits < '1' || *digits > '9') return 0;  // no sign, blank or leading zero
  UINT number = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || p - digits >= 4) return 0;  // more than four digits is beyond the range
    number = number * 10 + static_cast<UINT>(*p - '0');
  }
  return number <= LAST_COM_PORT ? number : 0;
}

std::vector<UINT> MappedPortsAboveNine() {
  std::vector<UINT> ports;
  const CRegistryKey map = OpenKeyToRead(HKEY_LOCAL_MACHINE, SERIAL_DEVICE_MAP);
  if (!map) return ports;
  bool more = true;
  for (DWORD index = 0; more; ++index) {
    const UINT port = PortOfValue(map.Get(), index, more);
    if (port > LAST_PLAIN_NAME_PORT) ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}
