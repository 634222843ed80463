// The program's texts at the Windows boundary.
//
// Every text the operator reads is kept as a narrow string in code page 936 (res/texts.h, and
// what the program formats from them). Windows reads a narrow string in the system's code page,
// which is 950 in Taiwan and Hong Kong, 1252 on an English Windows and 65001 where the UTF-8
// option is on: the same bytes would show other characters there. So a text is widened here,
// always from code page 936, and handed to the wide ("W") functions; on a code page 936 system
// that gives exactly the characters the narrow call gave.
#pragma once

#include <string>

namespace framework {

// The code page the program's narrow texts are written in.
constexpr unsigned kTextCodePage = 936;

// `text` (code page 936) as UTF-16. A byte sequence that is not valid in code page 936 comes out
// as the system's replacement character rather than being dropped. Where the system has no code
// page 936 (every Windows from 7 on has it), the system's own code page is the best guess left.
std::wstring WideText(const char* text);
std::wstring WideText(const std::string& text);

// `format` (code page 936, printf-style) filled in with the values that follow, as UTF-16: a text with numbers in
// it, such as a line of the pressure screen.
std::wstring WideFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-16 back to code page 936 (for texts read from a window, compared with res/texts.h).
std::string NarrowText(const wchar_t* text);
std::string NarrowText(const std::wstring& text);

}  // namespace framework
