// The program's narrow texts are code page 936 (GBK) bytes, whatever code page the system runs
// under (framework/Text.h widens them from 936). Checked: the bytes of one text, and every text
// read back as Windows reads 936. The tests' own prefix runs under 936 (zh_CN.UTF-8), so its ANSI
// conversion is that reading, done by the system rather than by the program's own code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "res/ReportTexts.h"
#include "res/texts.h"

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

// Each text the program shows, spelled out once: the other tests name the texts and check when
// each one appears, this one that each still reads exactly so.
TEST(TextsCp936, EveryTextReadsAsWritten) {
  namespace texts = quorvel::texts;
  struct Case {
    const char* text;
    const wchar_t* wide;
  };
  const Case cases[] = {
      {texts::READY, L"就緒"},
      {texts::WAITING, L"等待設備連接!"},
      {texts::CONNECTED, L"設備已經連接!"},
      {texts::OPEN_FAILED, L"打開設備失敗!"},
      {texts::REPORT_PREFIX, L"報告"},
      {texts::NO_RESPONSE, L"報告：設備無響應!"},
      {texts::STOPPED, L"報告：已經停止測量!"},
      {texts::SLEEPING, L"報告：設備已經休眠!"},
      {texts::AWAKE, L"報告：設備已經喚醒!"},
      {texts::VERDICT_LOW_REGULAR, L"報告： 低血壓，心率正常!"},
      {texts::VERDICT_LOW_IRREGULAR, L"報告： 低血壓，心率不齊!"},
      {texts::VERDICT_NORMAL_REGULAR, L"報告： 血壓正常，心率正常!"},
      {texts::VERDICT_NORMAL_IRREGULAR, L"報告： 血壓正常，心率不齊!"},
      {texts::VERDICT_BORDERLINE_REGULAR, L"報告： 臨界高血壓，心率正常!"},
      {texts::VERDICT_BORDERLINE_IRREGULAR, L"報告： 臨界高血壓，心率不齊!"},
      {texts::VERDICT_HIGH_REGULAR, L"報告： 高血壓，心率正常!"},
      {texts::VERDICT_HIGH_IRREGULAR, L"報告： 高血壓，心率不齊!"},
      {texts::ERROR_NO_PULSE, L"報告: 測量不到有效的脈搏!"},
      {texts::ERROR_CUFF_LOOSE, L"報告: 氣袋沒有綁好!"},
      {texts::ERROR_BAD_RESULT, L"報告: 測量結果數值有誤!"},
      {texts::ERROR_OVERPRESSURE, L"報告: 進入超壓保護!"},
      {texts::ERROR_INTERFERENCE, L"報告: 幹預過多!"},
      {texts::ERROR_UNKNOWN, L"報告: 未知錯誤!"},
      {texts::BOX_NO_PORT, L"沒有發現串口或被占用!"},
      {texts::BOX_CONNECT_FIRST, L"請連接上設備!"},
      {texts::BUTTON_DISCONNECT, L"斷開設備"},
      {texts::BUTTON_CONNECT, L"連接設備"},
      {texts::SCREEN_MEASURING, L"測量血壓..."},
      {texts::SCREEN_FINISHED, L"測量結束"},
      {texts::SCREEN_SYSTOLIC_FORMAT, L"收縮壓: %3d mmHg"},
      {texts::SCREEN_DIASTOLIC_FORMAT, L"舒張壓: %3d mmHg"},
      {texts::SCREEN_PULSE_FORMAT, L"心    率: %3d"},
      {texts::SCREEN_PRESSURE_UNIT, L"mmHg"},
      {texts::SCREEN_NAME_MEASURING_FORMAT, L"測量血壓... %d mmHg"},
      {texts::SCREEN_NAME_RESULT_FORMAT, L"測量結束 收縮壓: %d mmHg 舒張壓: %d mmHg 心率: %d"},
      {texts::REGISTRY_KEY, L"应用程序向导生成的本地应用程序"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromAnsi(c.text), std::wstring(c.wide));
}

}  // namespace
