// The texts are narrow strings in the system's ANSI code page: check it is 936 under our
// prefix and that the texts are the expected GBK bytes, which Windows turns back into the
// same characters.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "protocol/ReportTexts.h"

namespace {

std::wstring FromAnsi(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return L"<invalid>";
  std::wstring w(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, w.data(), n);
  return w;
}

TEST(AnsiCodePage, Is936) { EXPECT_EQ(GetACP(), 936u); }

TEST(TextsCp936, VerdictIsGbkBytes) {
  // "報告： 血壓正常，心率正常!" in GBK.
  const std::string expected =
      "\x88\xF3\xB8\xE6\xA3\xBA\x20\xD1\xAA\x89\xBA\xD5\xFD\xB3\xA3\xA3\xAC\xD0\xC4\xC2\xCA\xD5\xFD\xB3\xA3\x21";
  EXPECT_EQ(std::string(quorvel::VerdictText(120, 80, 0)), expected);
}

TEST(TextsCp936, TextsRoundTripThroughAnsiCodePage) {
  struct Case {
    const char* text;
    const wchar_t* wide;
  };
  const Case cases[] = {
      {quorvel::VerdictText(120, 80, 0), L"報告： 血壓正常，心率正常!"},
      {quorvel::VerdictText(120, 80, 1), L"報告： 血壓正常，心率不齊!"},
      {quorvel::VerdictText(85, 100, 0), L"報告： 低血壓，心率正常!"},
      {quorvel::VerdictText(140, 90, 1), L"報告： 臨界高血壓，心率不齊!"},
      {quorvel::VerdictText(120, 100, 0), L"報告： 高血壓，心率正常!"},
      {quorvel::ErrorText(0), L"報告: 測量不到有效的脈搏!"},
      {quorvel::ErrorText(1), L"報告: 氣袋沒有綁好!"},
      {quorvel::ErrorText(2), L"報告: 測量結果數值有誤!"},
      {quorvel::ErrorText(3), L"報告: 進入超壓保護!"},
      {quorvel::ErrorText(4), L"報告: 幹預過多!"},
      {quorvel::ErrorText(7), L"報告: 未知錯誤!"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromAnsi(c.text), std::wstring(c.wide));
}

}  // namespace
