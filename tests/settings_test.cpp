// The ini readers against real files, with the private-profile rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/ini_file.h"
#include "service/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Exercises the ini readers by writing small files byte for byte and comparing what comes back.
// SetUp points the readers at a file in the test's own temporary directory, write replaces its
// content, and the next read call opens it through that shared path. Single values go through
// ReadIniString and ReadIniInt, while whole-file behaviour, such as ranges, encoding and notes,
// goes through readServerSettings. The path outlives a test, so SetUp must set it again before
// each one.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetIniPathForTesting(m_ini.string()); }

  void write(const std::string& bytes) {
    // Binary mode keeps CR LF, BOMs and non-UTF-8 bytes exactly as the case spells them.
    // Truncation drops the previous case's text, and the stream closes on return, so the bytes are
    // on file before the reader opens it.
    std::ofstream out(m_ini, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // Must stay declared above m_ini, whose initializer calls m_dir.file(): members are initialized
  // in declaration order.
  kxtest::TempDir m_dir{"korvex_settings"};
  const fs::path m_ini = m_dir.file("KorvexSvr.ini");
};

struct StringCase {
  const char* name;
  std::string file;
  const wchar_t* section;
  const wchar_t* key;
  std::wstring expected;
};

// Every lookup passes "dflt", so that result means "not found" and stays distinct from an empty
// value. Blanks are trimmed before quotes are stripped, which is why blanks inside quotes survive.
// Stripping takes one matching pair: ""x"" becomes "x", and a lone quote stays because it cannot
// be both ends of a pair.
TEST_F(SettingsTest, TextValuesFollowTheProfileRules) {
  const std::string long300(300, 'x');
  const StringCase cases[] = {
      {"plain", "[Setting]\nServerName=Alpha\n", L"Setting", L"ServerName", L"Alpha"},
      {"names ignore case", "[setting]\nSERVERNAME=Alpha\n", L"SETTING", L"servername", L"Alpha"},
      {"blanks around name and value", "  [Setting]\n  ServerName   =   Alpha Beta  \t\n", L"Setting", L"ServerName",
       L"Alpha Beta"},
      {"rest of line after first equals", "[Database]\nKorvex=a=b=c\n", L"Database", L"Korvex", L"a=b=c"},
      {"double quotes stripped", "[S]\nK=\"  quoted \"\n", L"S", L"K", L"  quoted "},
      {"single quotes stripped", "[S]\nK='x'\n", L"S", L"K", L"x"},
      {"one pair only", "[S]\nK=\"\"x\"\"\n", L"S", L"K", L"\"x\""},
      {"unmatched quote kept", "[S]\nK=\"x\n", L"S", L"K", L"\"x"},
      {"lone quote kept", "[S]\nK=\"\n", L"S", L"K", L"\""},
      {"first key wins", "[S]\nK=first\nK=second\n", L"S", L"K", L"first"},
      {"first section wins", "[S]\nK=first\n[S]\nK=second\n", L"S", L"K", L"first"},
      {"later duplicate section not searched", "[S]\nA=1\n[s]\nK=second\n", L"S", L"K", L"dflt"},
      {"key of another section", "[Other]\nK=no\n[S]\nJ=1\n", L"S", L"K", L"dflt"},
      {"key before any section", "K=no\n[S]\n", L"S", L"K", L"dflt"},
      {"comment line ignored", "[S]\n;K=commented\nK=real\n", L"S", L"K", L"real"},
      {"inline text after value kept", "[S]\nK=v ; note\n", L"S", L"K", L"v ; note"},
      {"empty value is empty, not default", "[S]\nK=\n", L"S", L"K", L""},
      {"CRLF lines", "[S]\r\nK=v\r\nJ=w\r\n", L"S", L"J", L"w"},
      {"section with blanks in brackets", "[Korvex Server]\nIP=10.0.0.1\n", L"Korvex Server", L"IP", L"10.0.0.1"},
      {"utf-8 text", "[S]\nK=服务器\n", L"S", L"K", L"服务器"},
      {"utf-8 BOM", "\xEF\xBB\xBF[S]\nK=v\n", L"S", L"K", L"v"},
      {"cut to 258", "[S]\nK=" + long300 + "\n", L"S", L"K", std::wstring(258, L'x')},
      {"missing section", "[Other]\n", L"S", L"K", L"dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file);
    EXPECT_EQ(ReadIniString(c.section, c.key, L"dflt"), c.expected);
  }
}

TEST_F(SettingsTest, Utf16LittleEndianWithBom) {
  // In UTF-16LE each ASCII character is followed by a zero byte, so the text has to be decoded
  // before [Setting] or ServerName can match.
  const std::string bytes = kxtest::utf16le(u"[Setting]\r\nServerName=Korvex 二号\r\n");
  write(bytes);
  EXPECT_EQ(ReadIniString(L"Setting", L"ServerName", L"dflt"), L"Korvex 二号");
}

struct IntCase {
  const char* value;  // nullptr: key absent
  int expected;
};

TEST_F(SettingsTest, IntegersTakeTheLeadingDigits) {
  // Text without leading digits gives 0, but an empty value gives the default 123, unlike
  // ReadIniString, which returns the empty text. Quotes are stripped before the digits are read.
  // 4294967297 is 2^32 + 1, so it wraps to 1.
  const IntCase cases[] = {
      {"8060", 8060}, {"  42", 42},  {"12abc", 12}, {"abc", 0},    {"-5", -5},
      {"+7", 7},      {"\"9\"", 9},  {" x1", 0},    {"3.9", 3},    {"70000", 70000},
      {"", 123},      {nullptr, 123}, {"4294967297", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    write(c.value ? std::string("[Database]\nMaxOfRecvCmdQueue=") + c.value + "\n" : std::string("[Database]\n"));
    EXPECT_EQ(ReadIniInt(L"Database", L"MaxOfRecvCmdQueue", 123), c.expected);
  }
}

TEST_F(SettingsTest, PortAbove16BitsIsCutByTheCaller) {
  write("[Korvex Server]\nPort=70000\n");
  // ReadIniInt returns the full 70000; the cast keeps the low 16 bits, 70000 - 65536 = 4464.
  EXPECT_EQ(static_cast<uint16_t>(ReadIniInt(L"Korvex Server", L"Port", 8060)), 4464);
}

TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
  // Overrides the path from SetUp with one that no test creates, so each read must fall back to
  // its caller's default.
  SetIniPathForTesting(m_dir.file("absent.ini").string());
  EXPECT_EQ(ReadIniString(L"Setting", L"ServerName", L"Korvex Server"), L"Korvex Server");
  EXPECT_EQ(ReadIniInt(L"Database", L"MaxOfRecvCmdQueue", 500), 500);
  EXPECT_EQ(ReadIniInt(L"Korvex Server", L"Port", 8060), 8060);
  EXPECT_EQ(ReadIniString(L"Database", L"Korvex", L"Korvex.udl"), L"Korvex.udl");
}

TEST_F(SettingsTest, EveryReadSeesTheFileAsItIsNow) {
  write("[S]\nK=one\n");
  EXPECT_EQ(ReadIniString(L"S", L"K", L""), L"one");
  write("[S]\nK=two\n");
  EXPECT_EQ(ReadIniString(L"S", L"K", L""), L"two");
  // With the file gone the read must give the default, not a remembered "two".
  fs::remove(m_ini);
  EXPECT_EQ(ReadIniString(L"S", L"K", L"gone"), L"gone");
}

TEST_F(SettingsTest, SpinMicrosDefaultsTo50AndStaysInItsRange) {
  struct Case {
    const char* line;
    unsigned expected;
  };
  // An empty line leaves just the section header, hence the default 50. The range is 0 to 1000: -5
  // has to be raised to 0 while still signed, since as an unsigned number it would be huge and end
  // up at 1000.
  for (const Case& c : {Case{"", 50}, Case{"SpinMicros=0\n", 0}, Case{"SpinMicros=200\n", 200},
                        Case{"SpinMicros=-5\n", 0}, Case{"SpinMicros=99999\n", 1000}}) {
    write(std::string("[Setting]\n") + c.line);
    EXPECT_EQ(readServerSettings().spinMicros, c.expected) << c.line;
  }
}

// What a Chinese Windows editor saves as "ANSI": read as GB18030, with a
// note that does not fail -check; UTF-8 takes no note.
TEST_F(SettingsTest, AnIniThatIsNotUtf8IsReadAsGb18030WithANote) {
  write(kxtest::inEncoding("GB18030", "[Setting]\nServerName=统计服务器\n"));
  std::vector<SettingNote> notes;
  EXPECT_EQ(readServerSettings(nullptr, &notes).serverName, L"统计服务器");
  // ASSERT stops the test here, because notes[0] below would be out of range on an empty vector.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, L"the ini file is not UTF-8: read as GB18030; save it as UTF-8");
  EXPECT_FALSE(notes[0].failsCheck);

  write("[Setting]\nServerName=统计服务器\n");
  // The vector still holds the note from the first read, so it ends up empty only if the call
  // clears it.
  EXPECT_EQ(readServerSettings(nullptr, &notes).serverName, L"统计服务器");
  EXPECT_TRUE(notes.empty());
}

// Each line the server reads otherwise than written, or not at all, is one
// note with its line number (counted over CR LF as one break).
TEST_F(SettingsTest, NotesNameTheLineTheyAreAbout) {
  write("; settings\r\n[Korvex Server]\r\nPort=80x70\r\nIP 127.0.0.1\r\n[Database]\r\nBogus=1\r\n"
        "[Korvex Server]\r\nPort=1\r\nLeft=1\r\n");
  std::vector<SettingNote> notes;
  readServerSettings(nullptr, &notes);
  std::vector<std::pair<int, std::string>> got;
  for (const SettingNote& n : notes) got.emplace_back(n.line, zelk::toUtf8(n.text));
  // Vector equality also checks the order, so notes must come in file order.
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "KorvexSvr.ini line 3: Port=80x70 reads as 80"},
      {4, "KorvexSvr.ini line 4: \"IP 127.0.0.1\" is neither a [section] nor key=value: not read"},
      {6, "KorvexSvr.ini line 6: unknown key Bogus in section [Database] of the ini file"},
      {7, "KorvexSvr.ini line 7: a second section [Korvex Server]: not read (the first of a name counts)"},
  };
  EXPECT_EQ(got, expected);
  for (const SettingNote& n : notes) EXPECT_TRUE(n.failsCheck);
}

TEST(IniPathTest, ExtensionOfTheFileNameIsReplaced) {
  // Only what follows the last dot of the file name is replaced: Korvex.Svr.bin keeps Korvex.Svr,
  // and the dot in the directory korvex.d is left alone. A name without an extension gets .ini
  // appended.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/KorvexSvr", "/srv/KorvexSvr.ini"},
      {"/srv/KorvexSvr.exe", "/srv/KorvexSvr.ini"},
      {"/srv/korvex.d/KorvexSvr", "/srv/korvex.d/KorvexSvr.ini"},
      {"/srv/korvex.d/Korvex.Svr.bin", "/srv/korvex.d/Korvex.Svr.ini"},
      {"KorvexSvr", "KorvexSvr.ini"},
  };
  for (const auto& [exe, ini] : cases) EXPECT_EQ(IniPathFor(exe), ini) << exe;
}

}  // namespace
