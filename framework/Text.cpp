/*
 * Converts between narrow text and UTF-16, both ways through the one code page TextCodePage picks.
 * Null or empty input and a failed conversion give an empty string. The string overloads pass
 * c_str(), so text ends at its first embedded null.
 */
#include "framework/Text.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace framework {
namespace {

UINT TextCodePage() {
  // Chosen once per run; the system's ANSI code page stands in where kTextCodePage is not
  // installed.
  static const UINT codePage = IsValidCodePage(kTextCodePage) ? kTextCodePage : CP_ACP;
  return codePage;
}

}  // namespace

std::wstring WideText(const char* text) {
  if (text == nullptr || *text == '\0') return std::wstring();
  const UINT codePage = TextCodePage();
  // With length -1 the count includes the terminating null: "abc" gives 4, and the result is cut
  // to 3.
  const int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));  // the terminating null
  return wide;
}

std::wstring WideText(const std::string& text) { return WideText(text.c_str()); }

std::wstring WideFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs a copy taken before it.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A format error (negative size) leaves a single null here, hence an empty result.
  std::vector<char> narrow(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
  if (size > 0) std::vsnprintf(narrow.data(), narrow.size(), format, again);
  va_end(again);
  return WideText(narrow.data());
}

std::string NarrowText(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return std::string();
  const UINT codePage = TextCodePage();
  const int length = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(length - 1));
  return narrow;
}

std::string NarrowText(const std::wstring& text) { return NarrowText(text.c_str()); }

}  // namespace framework
