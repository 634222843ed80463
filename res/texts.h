// Every text the program's C++ code shows the operator, kept together so that a wording is
// changed in one place and the driver and the tests read the same texts the program shows.
// The dialog template's control captions stay in quorvel.rc; the window caption is defined
// here for both.
//
// Plain C++ without a platform header: the report's words (ReportTexts.cpp) are built into the
// host's decoder too, which prints the words the report pane shows. The source is
// UTF-8; the host build keeps the texts UTF-8, the Windows build compiles them into code page
// 936 (-fexec-charset=GBK), which the program widens from 936 at the Windows boundary
// (framework/Text.h), so that they read the same whatever the system's code page.
#ifndef QUORVEL_RES_TEXTS_H
#define QUORVEL_RES_TEXTS_H

// The main window's caption, in the dialog template (quorvel.rc includes this header) and
// wherever the window is looked for by it. A macro, so that the resource compiler reads it and
// C++ can spell it wide (L"" QUORVEL_WINDOW_CAPTION) as well as narrow.
#define QUORVEL_WINDOW_CAPTION "血壓計 V1.0"

#ifndef RC_INVOKED

namespace quorvel::texts {

// Status bar: the ready pane, and the report pane while nothing is connected (at start and
// after a disconnect).
inline constexpr char READY[] = "就緒";
inline constexpr char WAITING[] = "等待設備連接!";

// Report pane: the connection.
inline constexpr char CONNECTED[] = "設備已經連接!";
inline constexpr char OPEN_FAILED[] = "打開設備失敗!";

// Every text that tells how a command or a measurement ended begins with this word, so that
// one look at the report pane tells whether the module's answer has come.
inline constexpr char REPORT_PREFIX[] = "報告";

// Report pane: commands.
inline constexpr char NO_RESPONSE[] = "報告：設備無響應!";
inline constexpr char STOPPED[] = "報告：已經停止測量!";
inline constexpr char SLEEPING[] = "報告：設備已經休眠!";
inline constexpr char AWAKE[] = "報告：設備已經喚醒!";

// Report pane: verdicts of a finished measurement, by pressure class and heart rhythm.
inline constexpr char VERDICT_LOW_REGULAR[] = "報告： 低血壓，心率正常!";
inline constexpr char VERDICT_LOW_IRREGULAR[] = "報告： 低血壓，心率不齊!";
inline constexpr char VERDICT_NORMAL_REGULAR[] = "報告： 血壓正常，心率正常!";
inline constexpr char VERDICT_NORMAL_IRREGULAR[] = "報告： 血壓正常，心率不齊!";
inline constexpr char VERDICT_BORDERLINE_REGULAR[] = "報告： 臨界高血壓，心率正常!";
inline constexpr char VERDICT_BORDERLINE_IRREGULAR[] = "報告： 臨界高血壓，心率不齊!";
inline constexpr char VERDICT_HIGH_REGULAR[] = "報告： 高血壓，心率正常!";
inline constexpr char VERDICT_HIGH_IRREGULAR[] = "報告： 高血壓，心率不齊!";

// Report pane: the module's errors, in the order of its error codes 0 to 4, then any other code.
inline constexpr char ERROR_NO_PULSE[] = "報告: 測量不到有效的脈搏!";
inline constexpr char ERROR_CUFF_LOOSE[] = "報告: 氣袋沒有綁好!";
inline constexpr char ERROR_BAD_RESULT[] = "報告: 測量結果數值有誤!";
inline constexpr char ERROR_OVERPRESSURE[] = "報告: 進入超壓保護!";
inline constexpr char ERROR_INTERFERENCE[] = "報告: 幹預過多!";
inline constexpr char ERROR_UNKNOWN[] = "報告: 未知錯誤!";

// Message boxes.
inline constexpr char BOX_NO_PORT[] = "沒有發現串口或被占用!";
inline constexpr char BOX_CONNECT_FIRST[] = "請連接上設備!";
// The failure box's error line where the system has no text for the error code in any
// language (a driver's own code): the code, in decimal and as the system's documentation lists
// it (printf format: the code twice).
inline constexpr char SYSTEM_ERROR_NO_TEXT_FORMAT[] = "系統錯誤碼 %lu (0x%08lX)";

// The connect button once it has been used: while connected, and after a disconnect. Its
// first caption is the template's, in quorvel.rc.
inline constexpr char BUTTON_DISCONNECT[] = "斷開設備";
inline constexpr char BUTTON_CONNECT[] = "連接設備";

// Pressure screen: the captions of its measuring and result views, the result's lines
// (printf formats of one value each) and the unit beside the live pressure.
inline constexpr char SCREEN_MEASURING[] = "測量血壓...";
inline constexpr char SCREEN_FINISHED[] = "測量結束";
inline constexpr char SCREEN_SYSTOLIC_FORMAT[] = "收縮壓: %3d mmHg";
inline constexpr char SCREEN_DIASTOLIC_FORMAT[] = "舒張壓: %3d mmHg";
inline constexpr char SCREEN_PULSE_FORMAT[] = "心    率: %3d";
inline constexpr char SCREEN_PRESSURE_UNIT[] = "mmHg";
// What the pressure screen shows, in words (printf formats): its window text, which screen
// readers read as its name. Nothing of it is drawn; while idle the text is empty.
inline constexpr char SCREEN_NAME_MEASURING_FORMAT[] = "測量血壓... %d mmHg";
inline constexpr char SCREEN_NAME_RESULT_FORMAT[] = "測量結束 收縮壓: %d mmHg 舒張壓: %d mmHg 心率: %d";

// The framework's settings key (simplified Chinese, as the framework has always named it); the
// program stores nothing there.
inline constexpr char REGISTRY_KEY[] = "应用程序向导生成的本地应用程序";

}  // namespace quorvel::texts

#endif  // RC_INVOKED

#endif
