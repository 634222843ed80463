// The resources linked into the program: main dialog template, icon group, banner bitmap,
// version record and manifest, read back from this executable's own resource section.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <iterator>
#include <string>
#include <vector>

#include "res/resource.h"

namespace {

// ---- raw resource access

struct RawResource {
  // Points into the module's own mapped image, so nothing frees it and it stays valid while the
  // executable is loaded. Null means the resource was not found or could not be loaded; callers
  // test this field before they read.
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// Searches this executable (a null module name) and hands back pointer and size together, so that
// each parser can check its own bounds. A failure is not reported here: it comes back as a null
// pointer with size 0.
RawResource FindRaw(LPCSTR type, LPCSTR name) {
  RawResource raw;
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC info = FindResourceA(module, name, type);
  if (info == nullptr) return raw;
  HGLOBAL loaded = LoadResource(module, info);
  if (loaded == nullptr) return raw;
  raw.data = static_cast<const BYTE*>(LockResource(loaded));
  raw.size = SizeofResource(module, info);
  return raw;
}

// ---- dialog template (DLGTEMPLATEEX and DLGITEMTEMPLATEEX, read field by field)

// A reader over the template that stops at the resource's end instead of reading past it.
class TemplateReader {
 public:
  explicit TemplateReader(RawResource raw) : m_raw(raw) {}
  bool ok() const { return m_bOk; }
  template <typename T>
  T Read() {
    // Zeroed first, so a read that does not fit returns 0. That also ends the string loops and
    // makes a count read this way empty.
    T value{};
    if (!Have(sizeof(T))) return value;
    // Copied rather than read through a cast pointer: the position is a byte offset with no
    // promise of alignment for T.
    std::memcpy(&value, m_raw.data + m_nPos, sizeof(T));
    m_nPos += sizeof(T);
    return value;
  }
  std::wstring ReadString() {
    std::wstring text;
    // The terminating zero is consumed but not stored, which leaves the position on the next
    // field. A string cut off by the resource's end returns what was read so far, with ok() false.
    for (WCHAR c = Read<WCHAR>(); m_bOk && c != 0; c = Read<WCHAR>()) text += c;
    return text;
  }
  // A name-or-ordinal field: 0xFFFF followed by an ordinal, or a zero-terminated string.
  std::wstring ReadNameOrOrdinal(WORD* ordinal) {
    *ordinal = 0;
    // This word decides the form. The words 0xFFFF 0x0080 give ordinal 0x80 and an empty text; a
    // first word of 0 is an empty string with ordinal 0, so an absent menu or text takes up one
    // word.
    WORD first = Read<WORD>();
    if (first == 0xFFFF) {
      *ordinal = Read<WORD>();
      return std::wstring();
    }
    std::wstring text;
    // Starts from the word already consumed above; calling ReadString here would lose the first
    // character.
    for (WCHAR c = first; m_bOk && c != 0; c = Read<WCHAR>()) text += c;
    return text;
  }
  // A skip that would pass the end leaves the position alone and marks the reader as failed.
  void Skip(size_t count) {
    if (Have(count)) m_nPos += count;
  }
  // Counted from the start of the resource. At position 30 it skips (4 - 2) % 4 = 2 bytes; at 32
  // the outer remainder turns 4 into 0, so an aligned position does not move.
  void AlignTo4() { Skip((4 - m_nPos % 4) % 4); }

 private:
  bool Have(size_t count) {
    // The flag is only ever cleared. After one failure each later read fails too, even one that
    // would fit, so a caller can read a whole record and ask ok() once at the end.
    if (m_nPos + count > m_raw.size) m_bOk = false;
    return m_bOk;
  }
  RawResource m_raw;
  size_t m_nPos = 0;
  bool m_bOk = true;
};

struct DialogItem {
  DWORD style = 0;
  // In dialog units, as the template stores them, not in pixels.
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::wstring className;  // ordinal classes given by name
  std::wstring text;
  WORD textOrdinal = 0;
};

struct DialogTemplate {
  // True only when the resource was found and every read stayed inside it. The other fields mean
  // nothing until this has been checked.
  bool parsed = false;
  WORD version = 0, signature = 0;
  DWORD exStyle = 0, style = 0;
  short cx = 0, cy = 0;
  std::wstring caption;
  WORD pointSize = 0;
  std::wstring fontName;
  std::vector<DialogItem> items;
};

// A template names a predefined class by ordinal and other classes by string; both end up as one
// lower-case name, so that comparisons need not care about case. An ordinal not listed falls
// through to the name, which is then empty and matches no expected class.
std::wstring ClassNameOf(const std::wstring& name, WORD ordinal) {
  switch (ordinal) {
    case 0x80: return L"button";
    case 0x81: return L"edit";
    case 0x82: return L"static";
    case 0x83: return L"listbox";
    case 0x84: return L"scrollbar";
    case 0x85: return L"combobox";
    default: break;
  }
  std::wstring lower = name;
  for (auto& c : lower) c = static_cast<WCHAR>(towlower(c));
  return lower;
}

// The reads follow the layout of DLGITEMTEMPLATEEX, so their order must not change. Fields that
// are not kept are still read, because that is what moves the position on.
DialogItem ReadItem(TemplateReader& reader) {
  DialogItem item;
  // Each item starts on a 4-byte boundary, while the strings and creation data before it can end
  // anywhere. Without this step the fields of an item would be read from the padding on.
  reader.AlignTo4();
  reader.Read<DWORD>();  // help id
  reader.Read<DWORD>();  // extended style
  item.style = reader.Read<DWORD>();
  item.x = reader.Read<short>();
  item.y = reader.Read<short>();
  item.cx = reader.Read<short>();
  item.cy = reader.Read<short>();
  item.id = reader.Read<DWORD>();
  WORD classOrdinal = 0;
  std::wstring name = reader.ReadNameOrOrdinal(&classOrdinal);
  item.className = ClassNameOf(name, classOrdinal);
  item.text = reader.ReadNameOrOrdinal(&item.textOrdinal);
  // The inner read takes the byte count, which does not include the count itself; the skip then
  // passes that many bytes.
  reader.Skip(reader.Read<WORD>());  // creation data
  return item;
}

DialogTemplate ParseDialog(RawResource raw) {
  DialogTemplate dlg;
  if (raw.data == nullptr) return dlg;
  TemplateReader reader(raw);
  dlg.version = reader.Read<WORD>();
  dlg.signature = reader.Read<WORD>();
  reader.Read<DWORD>();  // help id
  dlg.exStyle = reader.Read<DWORD>();
  dlg.style = reader.Read<DWORD>();
  WORD count = reader.Read<WORD>();
  reader.Read<short>();  // x
  reader.Read<short>();  // y
  dlg.cx = reader.Read<short>();
  dlg.cy = reader.Read<short>();
  WORD ordinal = 0;
  // The values of these two are dropped, but they vary in length and must be walked through to
  // reach the caption.
  reader.ReadNameOrOrdinal(&ordinal);  // menu
  reader.ReadNameOrOrdinal(&ordinal);  // window class
  dlg.caption = reader.ReadString();
  // The font fields exist only when this style bit is set. Reading them regardless would take the
  // first item's bytes for a font and shift everything after it.
  if (dlg.style & DS_SETFONT) {
    dlg.pointSize = reader.Read<WORD>();
    reader.Read<WORD>();  // weight
    reader.Read<BYTE>();  // italic
    reader.Read<BYTE>();  // character set
    dlg.fontName = reader.ReadString();
  }
  // Stops once a read has failed, so a wrong count cannot run on. The item in which the failure
  // happened is still added, which is why parsed must be checked before the items are used.
  for (WORD i = 0; i < count && reader.ok(); ++i) dlg.items.push_back(ReadItem(reader));
  dlg.parsed = reader.ok();
  return dlg;
}

// Parsed at the first call and shared by the tests of the template's bytes. A failed parse is kept
// as well, so each of them asserts parsed for itself.
const DialogTemplate& MainDialog() {
  static const DialogTemplate dlg = ParseDialog(FindRaw(RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN)));
  return dlg;
}

TEST(MainDialogTemplate, HeaderHasCaptionSizeFontAndWindowStyles) {
  const DialogTemplate& dlg = MainDialog();
  ASSERT_TRUE(dlg.parsed);
  EXPECT_EQ(dlg.version, 1);
  EXPECT_EQ(dlg.signature, 0xFFFF);  // extended template
  EXPECT_EQ(dlg.caption, L"血壓計 V1.0");
  EXPECT_EQ(dlg.cx, 251);
  EXPECT_EQ(dlg.cy, 211);
  EXPECT_EQ(dlg.pointSize, 9);
  EXPECT_EQ(dlg.fontName, L"MS Shell Dlg");
  const DWORD required = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT;
  EXPECT_EQ(dlg.style & required, required);
  EXPECT_EQ(dlg.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD), 0u);
  EXPECT_EQ(dlg.exStyle & WS_EX_APPWINDOW, static_cast<DWORD>(WS_EX_APPWINDOW));
}

struct ExpectedItem {
  DWORD id;
  const wchar_t* className;
  const wchar_t* text;  // nullptr: the text is the ordinal below
  WORD textOrdinal;
  short x, y, cx, cy;
  DWORD typeMask, type;  // the control's kind within its class
  DWORD required;        // further style bits that must be set
};

// Cast because the template's ids are read as DWORD. Several rows share this id, so a control
// cannot be looked up by it; rows and controls are paired by position instead.
constexpr DWORD kStatic = static_cast<DWORD>(IDC_STATIC);
// The kind is a number in the low style bits, not a flag. BS_PUSHBUTTON is 0, so testing for set
// bits would accept every button; masking first and comparing for equality tells it from
// BS_GROUPBOX.
constexpr DWORD kButtonType = BS_TYPEMASK;
constexpr DWORD kComboType = 0x3;  // CBS_SIMPLE / CBS_DROPDOWN / CBS_DROPDOWNLIST
constexpr DWORD kStaticType = SS_TYPEMASK;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The rows must stay in the template's order, since they are compared by index. The banner has no
// text: its row gives the bitmap's ordinal instead. The combo box's height of 107 includes its
// opened list.
const ExpectedItem kItems[] = {
    {kStatic, L"button", L"串口操作", 0, 3, 20, 159, 34, kButtonType, BS_GROUPBOX, kChild},
    {kStatic, L"static", nullptr, IDB_BANNER, 38, 2, 165, 18, kStaticType, SS_BITMAP, kChild},
    {IDC_CONNECT, L"button", L"打開串口", 0, 94, 32, 50, 14, kButtonType, BS_PUSHBUTTON, kChild | WS_TABSTOP},
    {IDC_PORTS, L"combobox", L"", 0, 17, 33, 62, 107, kComboType, CBS_DROPDOWN,
     kChild | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
    {IDC_START, L"button", L"啓動測量", 0, 182, 43, 50, 14, kButtonType, BS_PUSHBUTTON, kChild | WS_TABSTOP},
    {IDC_STOP, L"button", L"停止測量", 0, 182, 84, 50, 14, kButtonType, BS_PUSHBUTTON, kChild | WS_TABSTOP},
    {IDC_SLEEP, L"button", L"傳感器休眠", 0, 182, 125, 50, 14, kButtonType, BS_PUSHBUTTON, kChild | WS_TABSTOP},
    {IDC_WAKE, L"button", L"傳感器喚醒", 0, 182, 166, 50, 14, kButtonType, BS_PUSHBUTTON, kChild | WS_TABSTOP},
    {IDC_SCREEN_FRAME, L"static", L"", 0, 8, 67, 147, 127, kStaticType, SS_BLACKFRAME, kChild},
    {kStatic, L"button", L"血壓", 0, 3, 56, 158, 144, kButtonType, BS_GROUPBOX, kChild},
    {kStatic, L"button", L"操作", 0, 167, 20, 79, 180, kButtonType, BS_GROUPBOX, kChild},
};

TEST(MainDialogTemplate, ControlsInTemplateOrder) {
  const DialogTemplate& dlg = MainDialog();
  ASSERT_TRUE(dlg.parsed);
  // Must stop the test on a mismatch, because the loop indexes both lists with the same number.
  ASSERT_EQ(dlg.items.size(), std::size(kItems));
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const ExpectedItem& want = kItems[i];
    const DialogItem& got = dlg.items[i];
    // Names the control in each failure below. The cast to long prints an id of 0xFFFFFFFF as -1.
    SCOPED_TRACE("control #" + std::to_string(i) + " id " + std::to_string(static_cast<long>(want.id)));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.className, want.className);
    if (want.text != nullptr) {
      EXPECT_EQ(got.textOrdinal, 0);
      EXPECT_EQ(got.text, want.text);
    } else {
      EXPECT_EQ(got.textOrdinal, want.textOrdinal);
    }
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style & want.typeMask, want.type);
    EXPECT_EQ(got.style & want.required, want.required);
  }
}

// A dialog procedure that leaves everything to the dialog manager. A named function, not a
// lambda: on 32-bit Windows a DLGPROC is stdcall, which a lambda cannot be converted to.
INT_PTR CALLBACK DefaultDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The dialog manager builds the dialog from the template: controls exist and the banner
// static has its bitmap.
TEST(MainDialogTemplate, CreatesDialogWithControlsAndBanner) {
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                   DefaultDialogProc, 0);
  ASSERT_NE(dialog, nullptr) << "CreateDialogParamW error " << GetLastError();
  WCHAR caption[64] = {};
  GetWindowTextW(dialog, caption, 64);
  EXPECT_STREQ(caption, L"血壓計 V1.0");
  for (int id : {IDC_CONNECT, IDC_PORTS, IDC_START, IDC_STOP, IDC_SLEEP, IDC_WAKE, IDC_SCREEN_FRAME}) {
    EXPECT_NE(GetDlgItem(dialog, id), nullptr) << "control " << id;
  }
  // Walks the dialog's static controls, each call continuing after the last one found. The screen
  // frame is a static too, so the class alone does not identify the banner; the SS_BITMAP type
  // does.
  HWND banner = FindWindowExW(dialog, nullptr, L"Static", nullptr);
  bool bannerHasBitmap = false;
  for (; banner != nullptr; banner = FindWindowExW(dialog, banner, L"Static", nullptr)) {
    if ((GetWindowLongW(banner, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) {
      // The message returns the bitmap's handle, and 0 means that the control exists without a
      // picture.
      bannerHasBitmap = SendMessageW(banner, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
      break;
    }
  }
  EXPECT_TRUE(bannerHasBitmap);
  DestroyWindow(dialog);
}

// ---- icon group

TEST(AppIcon, GroupHoldsEverySize) {
  RawResource group = FindRaw(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_APP));
  ASSERT_NE(group.data, nullptr);
  ASSERT_GE(group.size, 6u);
  // The group starts with three words (reserved, type, count), so the count is at offset 4 and the
  // entries begin at offset 6.
  WORD count = 0;
  std::memcpy(&count, group.data + 4, sizeof count);
  const size_t kEntrySize = 14;  // packed GRPICONDIRENTRY
  // Ties the count to the real size before the loop relies on it: seven entries need 6 + 7 * 14 =
  // 104 bytes.
  ASSERT_EQ(group.size, 6u + count * kEntrySize);
  std::vector<int> sides;
  for (WORD i = 0; i < count; ++i) {
    // The width is an entry's first byte. 256 does not fit in a byte and is stored as 0, hence the
    // conversion below. The comparison also fixes the order of the entries.
    BYTE side = group.data[6 + i * kEntrySize];
    sides.push_back(side == 0 ? 256 : side);
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

class AppIconSize : public testing::TestWithParam<int> {};

TEST_P(AppIconSize, LoadsAtThatSize) {
  const int side = GetParam();
  HICON icon = static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, side, side, 0));
  ASSERT_NE(icon, nullptr) << "LoadImageA error " << GetLastError();
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour = {};
  ASSERT_NE(info.hbmColor, nullptr);
  ASSERT_NE(GetObjectA(info.hbmColor, sizeof colour, &colour), 0);
  EXPECT_EQ(colour.bmWidth, side);
  EXPECT_EQ(colour.bmHeight, side);
  // GetIconInfo makes new bitmaps for the caller, so both are deleted here in addition to the
  // icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

INSTANTIATE_TEST_SUITE_P(SmallestAndLargest, AppIconSize, testing::Values(16, 256));

// ---- banner bitmap

TEST(Banner, Is289By32At24Bits) {
  RawResource raw = FindRaw(RT_BITMAP, MAKEINTRESOURCEA(IDB_BANNER));
  ASSERT_NE(raw.data, nullptr);
  ASSERT_GE(raw.size, sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header = {};
  // A bitmap resource has no BITMAPFILEHEADER: it begins directly with the info header.
  std::memcpy(&header, raw.data, sizeof header);
  EXPECT_EQ(header.biWidth, 289);
  EXPECT_EQ(header.biHeight, 32);
  EXPECT_EQ(header.biBitCount, 24);

  // LR_CREATEDIBSECTION keeps the resource's own colour depth. Without it the bitmap would take
  // the display's depth, and the check for 24 bits would depend on the screen.
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_BANNER),
                                                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr) << "LoadImageA error " << GetLastError();
  BITMAP loaded = {};
  ASSERT_NE(GetObjectA(bitmap, sizeof loaded, &loaded), 0);
  EXPECT_EQ(loaded.bmWidth, 289);
  EXPECT_EQ(loaded.bmHeight, 32);
  EXPECT_EQ(loaded.bmBitsPixel, 24);
  DeleteObject(bitmap);
}

// Twice the banner's size, for the larger display scalings.
TEST(Banner, LargeOneIsTwiceTheSize) {
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_BANNER_LARGE),
                                                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr) << "LoadImageA error " << GetLastError();
  BITMAP loaded = {};
  ASSERT_NE(GetObjectA(bitmap, sizeof loaded, &loaded), 0);
  EXPECT_EQ(loaded.bmWidth, 2 * 289);
  EXPECT_EQ(loaded.bmHeight, 2 * 32);
  EXPECT_EQ(loaded.bmBitsPixel, 24);
  DeleteObject(bitmap);
}

// ---- version record

std::vector<BYTE> OwnVersionInfo() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  std::vector<BYTE> block(size);
  // Any failure leaves the block empty, the one thing callers have to check. The size is tested
  // first so that no call is made with an empty buffer.
  if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data())) block.clear();
  return block;
}

TEST(VersionRecord, FixedPartSays1_0_0_1) {
  std::vector<BYTE> block = OwnVersionInfo();
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The result points into block, which must therefore outlive every use of it.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  // MAKELONG takes the low word first: (0, 1) is major 1, minor 0, and (1, 0) in the lower half is
  // build 0, revision 1, together 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(1, 0));
}

TEST(VersionRecord, StringsNameVersionAndMaker) {
  std::vector<BYTE> block = OwnVersionInfo();
  ASSERT_FALSE(block.empty());
  const struct {
    const char* key;
    const char* value;
  } kStrings[] = {
      {"FileVersion", "1.0.0.1"},
      {"ProductVersion", "1.0.0.1"},
      {"CompanyName", "Quorvel"},
      {"ProductName", "Quorvel"},
  };
  for (const auto& want : kStrings) {
    // The strings are filed under language and code page in hexadecimal: 0404 and 04b0 (1200,
    // Unicode). A record compiled under another pair is not found, even with the same strings.
    std::string query = std::string("\\StringFileInfo\\040404b0\\") + want.key;
    char* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << want.key;
    EXPECT_STREQ(value, want.value) << want.key;
  }
}

// ---- manifest

// The manifest as linked: per-monitor v2 where Windows 10 has it, system-aware everywhere else
// (check-manifest.py reads the same text as XML, namespaces and all).
TEST(Manifest, RunsAsInvokerPerMonitorDpiAwareWithCommonControls6) {
  RawResource raw = FindRaw(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_NE(raw.data, nullptr);
  // Built with the resource's size, as the manifest's bytes need not end in a zero.
  const std::string text(reinterpret_cast<const char*>(raw.data), raw.size);
  // The needles for the two awareness settings begin at the closing bracket of the opening tag, so
  // they match whatever attributes the tag carries, yet require the whole value, spacing included.
  for (const char* needle : {"level=\"asInvoker\"", ">true</dpiAware>", ">PerMonitorV2, System</dpiAwareness>",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
