// QueryCondition.xml, QueryCurrentVersion.xml and AsyData.xml handling on
// real files in a temporary executable folder.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "datafiles/asy_data.h"
#include "datafiles/cached_xml.h"
#include "datafiles/data_file.h"
#include "datafiles/data_files.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using Texts = std::vector<zelk::String>;

namespace {

// Fixture giving each test its own temporary folder and log capture. gtest builds a fresh object
// per test, so nothing held in m_files carries over. Members are built before SetUp runs, so m_dir
// already exists when its path is handed on, although it is declared last but one.
class DataFilesTest : public ::testing::Test {
 protected:
  // The code under test looks for its files beside the executable, so the folder override points
  // it at m_dir instead. The override lives outside the fixture object, which is why TearDown has
  // to take it back.
  void SetUp() override { zelk::setExecutableFolderForTesting(m_dir.path().string()); }
  // The data files as the server keeps them, for this test alone.
  Korvex_DataFiles m_files;
  void TearDown() override { zelk::setExecutableFolderForTesting(""); }

  // Identifies the file behind a path, so a test can tell a file replaced by another from one
  // written in place. A failed stat gives 0.
  static ino_t inode(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The pel5Channel children as (name, text) in document order.
  std::vector<std::pair<zelk::String, zelk::String>> pel5() {
    // Parses the saved file directly instead of asking m_files, because the readers return only
    // texts while the tests must also check the element names, that is, the numbering.
    Ombrin::FXmlFile file;
    EXPECT_NE(file.Load(m_dir.file("QueryCondition.xml").string()), 0);
    std::vector<std::pair<zelk::String, zelk::String>> out;
    Ombrin::FXmlNode node = file.GetRoot().FindFirstChild(L"pel5Channel");
    for (int i = 0; i < node.GetChildCount(); ++i) out.emplace_back(node.GetChild(i).GetName(), node.GetChild(i).GetText());
    return out;
  }

  kxtest::TempDir m_dir{"korvex_data"};
  kxtest::LogCapture m_log;
};

using Pairs = std::vector<std::pair<zelk::String, zelk::String>>;

// GB2312 for expat, through iconv: a lead byte 0xA1..0xF7 starts a
// two-byte character; a pair iconv does not know is an error.
int XMLCALL gb2312Character(void*, const char* pair) {
  // The map in knownEncodings marks a lead byte with -2, so expat calls this with exactly two
  // bytes available. They are not null-terminated, hence the explicit length.
  const std::optional<std::string> utf8 = kxtest::fromEncoding("GB2312", std::string_view(pair, 2));
  if (!utf8) return -1;
  const zelk::String wide = zelk::StringHelper::utf8ToWide(*utf8);
  // expat wants one code point, or -1 for a malformed sequence. A pair that turns into anything
  // but a single wide character is therefore rejected too.
  return wide.size() == 1 ? static_cast<int>(wide[0]) : -1;
}
int XMLCALL knownEncodings(void*, const XML_Char* name, XML_Encoding* info) {
  // Refusing a name makes expat fail the parse with an unknown encoding error, so a file declaring
  // some other foreign encoding cannot pass as well-formed.
  if (std::string_view(name) != "GB2312") return XML_STATUS_ERROR;
  // In expat's map a value of 0 or more is the character of a single byte, -2 starts a two-byte
  // sequence and -1 is an invalid byte. So 0x41 maps to 65, 0xB0 to -2, and 0x80 or 0xFF to -1.
  for (int i = 0; i < 256; ++i) info->map[i] = i < 0x80 ? i : (i >= 0xA1 && i <= 0xF7) ? -2 : -1;
  info->data = nullptr;
  info->convert = gb2312Character;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Whether expat, which follows XML 1.0 to the letter, takes the file; its complaint otherwise.
std::string strictParseError(const std::string& text) {
  // Passing no encoding leaves the choice to the document's own declaration, so a file whose bytes
  // disagree with what it declares can be caught.
  XML_Parser parser = XML_ParserCreate(nullptr);
  // expat asks this handler only about encodings it does not have built in; UTF-8 files never
  // reach it.
  XML_SetUnknownEncodingHandler(parser, knownEncodings, nullptr);
  // The final 1 marks this as the last piece of input, so a document that breaks off early is
  // reported as an error rather than as waiting for more.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  // The message and line number come from the parser, so they must be collected before it is
  // freed. An empty result means the file was accepted.
  std::string error = ok ? "" : std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                                    std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  return error;
}

// Covers both layouts: most lists are ValueN attributes, while pel5Channel and pel8Channel use
// child elements. It also holds a gap (Value0, Value1, Value3), a list without Value0, a child
// with an unrelated name and a repeated element; pel3Channel is left out altogether.
const char* kConditions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<QueryCondition>\n"
    "  <pel3Price Value0=\"10\" Value1=\"20\"/>\n"
    "  <pel2Channel Value0=\"a\" Value1=\"b\" Value3=\"d\"/>\n"
    "  <pel4Channel Value1=\"never read\"/>\n"
    "  <pel5Channel><Value0>p5a</Value0><Other>p5b</Other><Value2>渠道</Value2></pel5Channel>\n"
    "  <pel8Channel><Value0>p8</Value0></pel8Channel>\n"
    "  <pel4BuyItems Value0=\"i4\"/>\n"
    "  <pel5BuyItems Value0=\"i5\" Value1=\"j5\"/>\n"
    "  <pel2pel3BuyItems Value0=\"i23\"/>\n"
    "  <pel2Price Value0=\"1\"/>\n"
    "  <pel2Channel Value0=\"second element ignored\"/>\n"
    "</QueryCondition>\n";

TEST_F(DataFilesTest, ExeFolderIsTheExecutablesFolder) {
  // Takes back the override made by SetUp, so that the real folder is what gets looked up.
  zelk::setExecutableFolderForTesting("");
  // On Linux this link names the running binary, which gives an expected value independent of the
  // code under test.
  fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(zelk::executableFolder(), exe.parent_path().string());
  EXPECT_EQ(CZELKUtility::GetWorkPath(), zelk::StringHelper::utf8ToWide(exe.parent_path().string()));
  // The folder need not exist, since only the joining of folder and file name is checked.
  zelk::setExecutableFolderForTesting("/srv/korvex");
  EXPECT_EQ(DataFilePath(L"AsyData.xml"), L"/srv/korvex/AsyData.xml");
}

TEST_F(DataFilesTest, ReadQueryConditionFillsEveryList) {
  m_dir.write("QueryCondition.xml", kConditions);
  KX_QueryCondition_Reply r;
  ASSERT_TRUE(m_files.ReadQueryCondition(r));
  // Value0 and Value1 are taken, Value2 is absent, so Value3="d" is never reached. The later
  // pel2Channel element adds nothing either.
  EXPECT_EQ(r.m_vecPel2Channel, (Texts{L"a", L"b"}));  // a gap ends the list
  EXPECT_EQ(r.m_vecPel3Channel, Texts{});             // element missing
  EXPECT_EQ(r.m_vecPel4Channel, Texts{});             // no Value0
  // Child elements are taken by position whatever they are called: the middle one is named Other
  // and still supplies p5b.
  EXPECT_EQ(r.m_vecPel5Channel, (Texts{L"p5a", L"p5b", L"渠道"}));
  EXPECT_EQ(r.m_vecPel8Channel, Texts{L"p8"});
  EXPECT_EQ(r.m_vecPel4BuyItems, Texts{L"i4"});
  EXPECT_EQ(r.m_vecPel5BuyItems, (Texts{L"i5", L"j5"}));
  EXPECT_EQ(r.m_vecPel2Pel3BuyItems, Texts{L"i23"});
  EXPECT_EQ(r.m_vecPel2Price, Texts{L"1"});
  EXPECT_EQ(r.m_vecPel3Price, (Texts{L"10", L"20"}));
  // The missing pel3Channel and the pel4Channel without Value0 give empty lists and count as no
  // error.
  EXPECT_TRUE(m_log.errors().empty());
}

TEST_F(DataFilesTest, ReadersOnMissingEmptyOrBrokenFiles) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool logged;
  };
  // The first two cases fail to load and are logged. The third parses, yet both readers still
  // return false, this time without an error line.
  const Case cases[] = {
      {"missing", nullptr, true},
      {"not well-formed", "<QueryCondition><pel5Channel>", true},
      {"root without children", "<QueryCondition/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote; without this the "missing" case would depend on its
    // place in the table. Removing a file that is not there is not an error.
    fs::remove(m_dir.file("QueryCondition.xml"));
    if (c.content) m_dir.write("QueryCondition.xml", c.content);
    m_log.clear();
    KX_QueryCondition_Reply conditions;
    EXPECT_FALSE(m_files.ReadQueryCondition(conditions));
    EXPECT_TRUE(conditions.m_vecPel2Channel.empty() && conditions.m_vecPel5Channel.empty());
    KX_SelectChannel_Reply select;
    // A preset value shows that SelectChannel leaves m_Error alone on failure, so reporting the
    // failure there is up to the caller.
    select.m_Error = L"0";
    EXPECT_FALSE(m_files.SelectChannel(select));
    EXPECT_TRUE(select.m_vecChannel.empty());
    EXPECT_EQ(select.m_Error, L"0");
    // One line comes from each reader, in the order of the calls above, and each has its own
    // wording.
    if (c.logged)
      EXPECT_EQ(m_log.errors(), (Texts{L"[PF]QueryConditionConfigFile 读取失败！", L"[PF]SelectChannel 失败！"}));
    else
      EXPECT_TRUE(m_log.errors().empty());
  }
}

TEST_F(DataFilesTest, SelectChannelGivesTheGeneration5Texts) {
  m_dir.write("QueryCondition.xml", kConditions);
  KX_SelectChannel_Reply r;
  r.m_Error = L"0";
  ASSERT_TRUE(m_files.SelectChannel(r));
  EXPECT_EQ(r.m_vecChannel, (Texts{L"p5a", L"p5b", L"渠道"}));
  EXPECT_EQ(r.m_Error, L"0");
}

// The text "a" stands at positions 0 and 2, so a change to every match can be told from a change
// to the first one only. The pel2Channel element is there to show that unrelated content survives
// a save.
const char* kThree =
    "<QueryCondition><pel2Channel Value0=\"keep\"/>"
    "<pel5Channel><Value0>a</Value0><Value1>b</Value1><Value2>a</Value2></pel5Channel></QueryCondition>";

TEST_F(DataFilesTest, HandleSelectChannelChangesTheList) {
  struct Case {
    const char* name;
    // 2 adds m_strChannel, 1 deletes it, and 0 replaces m_strOldChannel with it. Any other number
    // changes nothing but still succeeds.
    int type;
    const wchar_t* channel;
    const wchar_t* oldChannel;
    Pairs expected;
  };
  // Each row starts from a, b, a. Adding gives the new entry the number 3, the count before the
  // add. Deleting "a" drops entries 0 and 2, and the remaining b, formerly Value1, becomes Value0.
  const Case cases[] = {
      {"add numbers after the count", 2, L"新", L"", {{L"Value0", L"a"}, {L"Value1", L"b"}, {L"Value2", L"a"}, {L"Value3", L"新"}}},
      {"delete every occurrence and renumber", 1, L"a", L"", {{L"Value0", L"b"}}},
      {"delete is case-sensitive", 1, L"A", L"", {{L"Value0", L"a"}, {L"Value1", L"b"}, {L"Value2", L"a"}}},
      {"modify only the first match", 0, L"z", L"a", {{L"Value0", L"z"}, {L"Value1", L"b"}, {L"Value2", L"a"}}},
      {"modify without a match", 0, L"z", L"q", {{L"Value0", L"a"}, {L"Value1", L"b"}, {L"Value2", L"a"}}},
      {"unknown handle type", 3, L"z", L"a", {{L"Value0", L"a"}, {L"Value1", L"b"}, {L"Value2", L"a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case so that one edit does not feed into the next.
    fs::path p = m_dir.write("QueryCondition.xml", kThree);
    const ino_t before = inode(p);
    KX_HandleSelectChannel_Request req;
    req.m_iHandleType = c.type;
    req.m_strChannel = c.channel;
    req.m_strOldChannel = c.oldChannel;
    zelk::String error = L"0";
    // Finding nothing to change, or not knowing the handle type, still returns true and leaves the
    // error text as it was.
    EXPECT_TRUE(m_files.HandleSelectChannel(req, error));
    EXPECT_EQ(error, L"0");
    EXPECT_EQ(pel5(), c.expected);
    EXPECT_NE(inode(p), before);  // saved (atomically replaced) even when unchanged
    KX_QueryCondition_Reply other;
    ASSERT_TRUE(m_files.ReadQueryCondition(other));
    EXPECT_EQ(other.m_vecPel2Channel, Texts{L"keep"});
    // The folder holds one entry, the data file itself, so a save leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(DataFilesTest, AddKeepsAHandEditedEntryOfTheSameName) {
  // Two entries with a gap in their numbers: the count is 2, so the new entry is also named
  // Value2. Names are not made unique, and readers are unaffected because they go by position. The
  // root is called Q here, as its name does not matter.
  m_dir.write("QueryCondition.xml", "<Q><pel5Channel><Value0>a</Value0><Value2>c</Value2></pel5Channel></Q>");
  KX_HandleSelectChannel_Request req;
  req.m_iHandleType = 2;
  req.m_strChannel = L"new";
  zelk::String error = L"0";
  ASSERT_TRUE(m_files.HandleSelectChannel(req, error));
  EXPECT_EQ(pel5(), (Pairs{{L"Value0", L"a"}, {L"Value2", L"c"}, {L"Value2", L"new"}}));
}

TEST_F(DataFilesTest, ModifyReplacesTheWholeContentOfTheEntry) {
  m_dir.write("QueryCondition.xml", "<Q><pel5Channel><Value0>old<b>bold</b></Value0></pel5Channel></Q>");
  KX_HandleSelectChannel_Request req;
  req.m_iHandleType = 0;
  // The entry is matched by its own text "old", although it also has a child element.
  req.m_strOldChannel = L"old";
  req.m_strChannel = L"new";
  zelk::String error = L"0";
  ASSERT_TRUE(m_files.HandleSelectChannel(req, error));
  // Searches the raw bytes, since a leftover child element might not show in the text that pel5()
  // returns.
  EXPECT_EQ(kxtest::readFile(m_dir.file("QueryCondition.xml")).find("bold"), std::string::npos);
  EXPECT_EQ(pel5(), (Pairs{{L"Value0", L"new"}}));
}

TEST_F(DataFilesTest, HandleSelectChannelFailuresLeaveTheFileAlone) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const wchar_t* error;
  };
  // A file that cannot be loaded and a file without a pel5Channel give different messages. A
  // childless root counts as the second kind here, whereas the readers stay silent about it.
  const Case cases[] = {
      {"missing file", nullptr, L"[PF]QueryConditionConfigFile 读取失败！"},
      {"not well-formed", "<Q><pel5Channel>", L"[PF]QueryConditionConfigFile 读取失败！"},
      {"root without children", "<Q/>", L"[PF]QueryConditionConfigFile 无pel5Channel！"},
      {"no pel5Channel", "<Q><pel2Channel Value0=\"a\"/></Q>", L"[PF]QueryConditionConfigFile 无pel5Channel！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_dir.file("QueryCondition.xml"));
    if (c.content) m_dir.write("QueryCondition.xml", c.content);
    m_log.clear();
    KX_HandleSelectChannel_Request req;
    req.m_iHandleType = 2;
    req.m_strChannel = L"x";
    zelk::String error = L"0";
    EXPECT_FALSE(m_files.HandleSelectChannel(req, error));
    EXPECT_EQ(error, c.error);
    // The caller and the log get the same text, and it is logged once.
    EXPECT_EQ(m_log.errors(), Texts{c.error});
    if (c.content) EXPECT_EQ(kxtest::readFile(m_dir.file("QueryCondition.xml")), c.content);
    else EXPECT_FALSE(fs::exists(m_dir.file("QueryCondition.xml")));
  }
}

TEST_F(DataFilesTest, ChannelNamesTheFileCannotKeepAreRefusedAndTheFileIsUntouched) {
  const char* kFile = "<Q><pel5Channel><Value0>old</Value0></pel5Channel></Q>";
  // Two literals need care. In "a\x01" L"b" the split stops the hex escape from swallowing the b,
  // which would give 0x1B. The string with an embedded null passes its length, 8, because building
  // it from the pointer alone would stop after "cut".
  const std::vector<std::pair<zelk::String, const wchar_t*>> cases = {
      {L"a\x01" L"b", L"(U+0001)"},  {L"a\x08", L"(U+0008)"},  {L"\x0B", L"(U+000B)"},  {L"\x0C", L"(U+000C)"},
      {L"a\x1F", L"(U+001F)"},   {zelk::String(L"cut\0here", 8), L"(U+0000)"},      {L"a\xFFFE", L"(U+FFFE)"},
      {L"\xFFFF", L"(U+FFFF)"},  {L"a\rb", L"(U+000D)"},   {L"a\nb", L"(U+000A)"},  {L"\tb", L"(U+0009)"},
  };
  // Add and modify both write m_strChannel, so both must refuse these names.
  for (int type : {2, 0}) {
    for (const auto& [name, code] : cases) {
      SCOPED_TRACE(zelk::toUtf8(name) + " type " + std::to_string(type));
      m_dir.write("QueryCondition.xml", kFile);
      m_log.clear();
      KX_HandleSelectChannel_Request req;
      req.m_iHandleType = type;
      req.m_strChannel = name;
      // Matches the existing entry, so a modify has something to replace and can fail only because
      // of the new name.
      req.m_strOldChannel = L"old";
      zelk::String error = L"0";
      EXPECT_FALSE(m_files.HandleSelectChannel(req, error));
      // The message names the offending character by its code point: for "a\nb" it ends in
      // (U+000A) and the full-width exclamation mark.
      const zelk::String expected = zelk::String(L"[PF]渠道名含有不能写入QueryCondition.xml的字符") + code + L"！";
      EXPECT_EQ(error, expected);
      EXPECT_EQ(m_log.errors(), Texts{expected});
      EXPECT_EQ(kxtest::readFile(m_dir.file("QueryCondition.xml")), kFile);
    }
  }
}

TEST_F(DataFilesTest, ChannelNamesComeBackExactlyFromAStrictlyWellFormedFile) {
  // Blank and empty names, outer spaces, markup characters, the "]]>" sequence, unusual spaces and
  // a character beyond 16 bits. "&#1;" is plain text that looks like a reference: written
  // unescaped, it would refer to a character XML 1.0 forbids and break the file.
  const std::vector<zelk::String> names = {
      L" ", L"  lead and trail  ", L"a&b<c>\"d'e]]>f", L"渠道\x3000", L"\x7F\x85\xA0", L"\U0001F600", L"&#1;", L""};
  // An empty pel5Channel is enough for an add; only a missing one is refused.
  m_dir.write("QueryCondition.xml", "<Q><pel5Channel/></Q>");
  // The file is not reset between names, so each add loads and saves all the earlier ones again. A
  // name altered by a round trip would show in the final list.
  for (const zelk::String& name : names) {
    KX_HandleSelectChannel_Request req;
    req.m_iHandleType = 2;
    req.m_strChannel = name;
    zelk::String error = L"0";
    EXPECT_TRUE(m_files.HandleSelectChannel(req, error)) << zelk::toUtf8(name);
    EXPECT_EQ(error, L"0");
  }
  const std::string saved = kxtest::readFile(m_dir.file("QueryCondition.xml"));
  // expat judges the file independently of the parser that wrote it, which might accept its own
  // mistakes.
  EXPECT_EQ(strictParseError(saved), "") << saved;
  KX_SelectChannel_Reply reply;
  ASSERT_TRUE(m_files.SelectChannel(reply));
  EXPECT_EQ(reply.m_vecChannel, names);
  // A modify to a blank name reads back as that name too.
  KX_HandleSelectChannel_Request modify;
  modify.m_iHandleType = 0;
  modify.m_strOldChannel = L"&#1;";
  modify.m_strChannel = L"   ";
  zelk::String error = L"0";
  ASSERT_TRUE(m_files.HandleSelectChannel(modify, error));
  KX_SelectChannel_Reply after;
  ASSERT_TRUE(m_files.SelectChannel(after));
  // "&#1;" was the seventh name, so its replacement is at index 6.
  EXPECT_EQ(after.m_vecChannel[6], L"   ");
  EXPECT_EQ(strictParseError(kxtest::readFile(m_dir.file("QueryCondition.xml"))), "");
}

// A Chinese deployment's channel list in GB2312: read as written, edited
// in GB2312 so that a strict parser still takes it, and a channel GB2312
// cannot hold refused with the file left as it was.
TEST_F(DataFilesTest, AGb2312ChannelListIsReadAndEditedInGb2312) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<QueryCondition>\n"
      "  <pel2Channel Value0=\"官方\" Value1=\"小米\"/>\n"
      "  <pel5Channel><Value0>当贝</Value0><Value1>乐视</Value1></pel5Channel>\n</QueryCondition>\n";
  // The literal is UTF-8 in this source and is converted here, so the bytes on disk agree with the
  // declared encoding.
  m_dir.write("QueryCondition.xml", kxtest::inEncoding("GB2312", text));
  KX_QueryCondition_Reply conditions;
  ASSERT_TRUE(m_files.ReadQueryCondition(conditions));
  EXPECT_EQ(conditions.m_vecPel2Channel, (Texts{L"官方", L"小米"}));
  EXPECT_EQ(conditions.m_vecPel5Channel, (Texts{L"当贝", L"乐视"}));

  KX_HandleSelectChannel_Request add;
  add.m_iHandleType = 2;
  add.m_strChannel = L"华为应用市场";
  zelk::String error = L"0";
  ASSERT_TRUE(m_files.HandleSelectChannel(add, error));
  EXPECT_EQ(error, L"0");
  const std::string saved = kxtest::readFile(m_dir.file("QueryCondition.xml"));
  EXPECT_EQ(strictParseError(saved), "") << saved;
  // Decoding the whole file fails if any byte sequence is not GB2312, so this catches an entry
  // saved in UTF-8 among the others.
  ASSERT_TRUE(kxtest::fromEncoding("GB2312", saved).has_value());
  EXPECT_NE(kxtest::fromEncoding("GB2312", saved)->find("encoding=\"GB2312\""), std::string::npos);
  KX_SelectChannel_Reply channels;
  ASSERT_TRUE(m_files.SelectChannel(channels));
  EXPECT_EQ(channels.m_vecChannel, (Texts{L"当贝", L"乐视", L"华为应用市场"}));

  m_log.clear();
  // This name is legal in XML, so it passes the character check and fails only at the save, with
  // the save message instead of the one about the name.
  add.m_strChannel = L"表情\U0001F600";
  error = L"0";
  EXPECT_FALSE(m_files.HandleSelectChannel(add, error));
  EXPECT_EQ(error, L"[PF]QueryConditionConfigFile 保存失败！");
  EXPECT_EQ(m_log.errors(), Texts{L"[PF]QueryConditionConfigFile 保存失败！"});
  const Texts lines = m_log.texts();
  // The error lines hold just the general message; the last line of the full log tells which
  // character was the obstacle.
  EXPECT_NE(zelk::toUtf8(lines.back()).find("U+1F600 cannot be written in GB2312"), std::string::npos)
      << zelk::toUtf8(lines.back());
  EXPECT_EQ(kxtest::readFile(m_dir.file("QueryCondition.xml")), saved);
}

TEST_F(DataFilesTest, AFileInAnUnknownEncodingIsRefusedAndNeverRewritten) {
  const std::string bytes = "<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><Q><pel5Channel/></Q>";
  m_dir.write("QueryCondition.xml", bytes);
  KX_QueryCondition_Reply conditions;
  EXPECT_FALSE(m_files.ReadQueryCondition(conditions));
  KX_HandleSelectChannel_Request add;
  add.m_iHandleType = 2;
  add.m_strChannel = L"x";
  zelk::String error = L"0";
  m_log.clear();
  // Refusing at load means nothing is ever written back, so bytes that could not be understood are
  // not damaged.
  EXPECT_FALSE(m_files.HandleSelectChannel(add, error));
  EXPECT_EQ(error, L"[PF]QueryConditionConfigFile 读取失败！");
  EXPECT_NE(zelk::toUtf8(m_log.texts().back()).find("the encoding X-NO-SUCH is not supported"), std::string::npos);
  EXPECT_EQ(kxtest::readFile(m_dir.file("QueryCondition.xml")), bytes);
}

// One CheckVersion call: the file's content, the version asked about and the expected outcome.
// found is the return value, while current tells whether the two versions are equal. A version
// that merely differs is still found and raises no error.
struct VersionCase {
  const char* name;
  const char* content;  // nullptr: no file
  const wchar_t* version;
  bool found;
  bool current;
  const wchar_t* currentVersion;
  const wchar_t* error;  // nullptr: none
};

TEST_F(DataFilesTest, CheckVersionCases) {
  // Versions are compared as exact text, with no ordering, case folding or trimming: "2.1 " with a
  // trailing space differs from "2.1". An attribute on the root does not count, only one on the
  // first Version element.
  const VersionCase cases[] = {
      {"equal", "<V><Version CurrentVersion=\"2.1.0\"/></V>", L"2.1.0", true, true, L"2.1.0", nullptr},
      {"older", "<V><Version CurrentVersion=\"2.1.0\"/></V>", L"2.0.9", true, false, L"2.1.0", nullptr},
      {"case differs", "<V><Version CurrentVersion=\"2.1.0-Beta\"/></V>", L"2.1.0-beta", true, false, L"2.1.0-Beta", nullptr},
      {"longer", "<V><Version CurrentVersion=\"2.1\"/></V>", L"2.1 ", true, false, L"2.1", nullptr},
      {"first Version counts", "<V><Other/><Version CurrentVersion=\"a\"/><Version CurrentVersion=\"b\"/></V>", L"b", true,
       false, L"a", nullptr},
      {"missing file", nullptr, L"1", false, false, L"", L"[PF]QueryCurrentVersionConfigFile 读取失败！"},
      {"not well-formed", "<V><Version", L"1", false, false, L"", L"[PF]QueryCurrentVersionConfigFile 读取失败！"},
      {"root without children", "<V CurrentVersion=\"1\"/>", L"1", false, false, L"", L"[PF]QueryCurrentVersionConfigFile为空！"},
      {"no Version element", "<V><Ver CurrentVersion=\"1\"/></V>", L"1", false, false, L"", L"[PF]无CurrentVersion此Attribute！"},
      {"no attribute", "<V><Version Current=\"1\"/></V>", L"1", false, false, L"", L"[PF]无CurrentVersion此Attribute！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_dir.file("QueryCurrentVersion.xml"));
    if (c.content) m_dir.write("QueryCurrentVersion.xml", c.content);
    m_log.clear();
    KX_CheckVersion_Request req;
    req.m_strVersion = c.version;
    KX_CheckVersion_Reply reply;
    EXPECT_EQ(m_files.CheckVersion(req, reply), c.found);
    EXPECT_EQ(reply.m_bIsCurrent, c.current);
    EXPECT_EQ(reply.m_strCurrentVersion, c.currentVersion);
    EXPECT_EQ(m_log.errors(), c.error ? Texts{c.error} : Texts{});
  }
}

TEST_F(DataFilesTest, CheckVersionReadsTheFileAnewEachTime) {
  m_dir.write("QueryCurrentVersion.xml", "<V><Version CurrentVersion=\"1.0\"/></V>");
  KX_CheckVersion_Request req;
  req.m_strVersion = L"1.1";
  KX_CheckVersion_Reply first, second;
  ASSERT_TRUE(m_files.CheckVersion(req, first));
  EXPECT_FALSE(first.m_bIsCurrent);
  // Same length as before and written moments later, so neither size nor a coarse time stamp would
  // give the change away.
  m_dir.write("QueryCurrentVersion.xml", "<V><Version CurrentVersion=\"1.1\"/></V>");
  ASSERT_TRUE(m_files.CheckVersion(req, second));
  EXPECT_TRUE(second.m_bIsCurrent);
}

// The parsed file is kept once it is older than a second; every later use
// still stats it, so each kind of edit shows at the next use. Instead of
// waiting that second, the cache's clock runs two seconds ahead and each
// settled file is backdated as far, so an edit right after it moves its
// modification time as one a second later would.
TEST_F(DataFilesTest, ACachedFileSeesEveryEditOnceKept) {
  const fs::path file = m_dir.file("QueryCurrentVersion.xml");
  // The cache takes its clock as a constructor argument, which lets the test shift time without
  // sleeping.
  CachedXmlFile cached([] {
    timespec now = CachedXmlFile::realTime();
    now.tv_sec += 2;
    return now;
  });
  // Reads the version the way a user of the cache would: Load first, then file(). A failed Load
  // gives an empty string, so a stale copy would be noticed.
  auto current = [&] {
    zelk::String version;
    if (cached.Load(zelk::StringHelper::utf8ToWide(file.string())))
      cached.file().GetRoot().FindFirstChild(L"Version").GetAttribute(L"CurrentVersion", version);
    return version;
  };
  auto text = [](const char* version) { return std::string("<V><Version CurrentVersion=\"") + version + "\"/></V>"; };
  auto settle = [&](const char* version) {
    m_dir.write("QueryCurrentVersion.xml", text(version));
    // Two seconds back here plus two seconds ahead in the clock make the file look about four
    // seconds old, well past the one-second limit for keeping it.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(2));
    EXPECT_EQ(current(), zelk::StringHelper::utf8ToWide(version));  // parsed and kept
  };

  settle("1.0");
  EXPECT_EQ(current(), L"1.0");
  {  // rewritten in place, same size
    // The unnamed stream is closed at the end of this statement, so the new content is on disk
    // before the next check.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text("1.1");
  }
  EXPECT_EQ(current(), L"1.1");

  settle("2.0");
  m_dir.write("next.xml", text("2.1"));
  // Copies the old file's time onto the replacement, leaving the inode as the only thing that
  // differs.
  fs::last_write_time(m_dir.file("next.xml"), fs::last_write_time(file));
  fs::rename(m_dir.file("next.xml"), file);  // replaced: same size and modification time, another inode
  EXPECT_EQ(current(), L"2.1");

  settle("3.0");
  fs::remove(file);
  EXPECT_EQ(current(), L"");
  EXPECT_FALSE(cached.Load(zelk::StringHelper::utf8ToWide(file.string())));
}

// A watched file answers uses without a look at it, yet every kind of edit
// shows at the next use, however soon after the parse it comes; a file
// reached through a symbolic link is not watched (its target may change
// elsewhere) and is looked at every time.
TEST_F(DataFilesTest, AWatchedFileSeesEveryEditAtTheNextUse) {
  struct Case {
    const char* name;
    bool throughLink;  // the data file is a symbolic link to a file in another folder
  };
  for (const Case& c : {Case{"plain file", false}, Case{"symbolic link", true}}) {
    SCOPED_TRACE(c.name);
    // A second folder for each case, so that edits can come from outside the data file's own
    // folder.
    kxtest::TempDir other{"korvex_data_other"};
    const fs::path file = m_dir.file("QueryCurrentVersion.xml");
    fs::remove(file);
    const fs::path target = c.throughLink ? other.file("target.xml") : file;
    auto text = [](const char* version) { return std::string("<V><Version CurrentVersion=\"") + version + "\"/></V>"; };
    // Truncates and rewrites, so an existing file keeps its inode; replacement is tested
    // separately with a rename.
    auto write = [](const fs::path& at, const std::string& content) {
      std::ofstream(at, std::ios::binary | std::ios::trunc) << content;
    };
    write(target, text("1.0"));
    if (c.throughLink) fs::create_symlink(target, file);
    CachedXmlFile cached;
    auto current = [&] {
      zelk::String version;
      if (cached.Load(zelk::StringHelper::utf8ToWide(file.string())))
        cached.file().GetRoot().FindFirstChild(L"Version").GetAttribute(L"CurrentVersion", version);
      return version;
    };
    EXPECT_EQ(current(), L"1.0");
    EXPECT_EQ(cached.Unchanged(), !c.throughLink) << "only a plain file is watched";
    EXPECT_EQ(current(), L"1.0");

    write(target, text("1.1"));  // in place, same size, within the second
    EXPECT_EQ(current(), L"1.1");

    const fs::path link = other.file("hard.xml");  // written through a second link in another folder
    fs::create_hard_link(target, link);
    // Both names share one inode, so the content changes without anything happening to the data
    // file's name in its folder.
    write(link, text("1.2"));
    EXPECT_EQ(current(), L"1.2");

    write(other.file("next.xml"), text("2.1"));  // replaced by a rename
    fs::rename(other.file("next.xml"), target);
    EXPECT_EQ(current(), L"2.1");
    // hard.xml still refers to the old inode, so a cache that went on following that one would
    // miss this edit.
    write(target, text("2.2"));  // the replacement edited: its inode is watched now
    EXPECT_EQ(current(), L"2.2");

    fs::remove(target);
    EXPECT_EQ(current(), L"");
    write(target, text("3.0"));  // created again
    EXPECT_EQ(current(), L"3.0");
    EXPECT_EQ(current(), L"3.0");
    fs::remove(file);
  }
}

TEST_F(DataFilesTest, AsyDataReadsOnlyAFileWithAnOverviewPayElement) {
  const std::string path = m_dir.file("AsyData.xml").string();
  // ReadAsyData logs the path before it tries to load, so this line is expected in every case,
  // failures included.
  const zelk::String pathLine = L"szfile = " + zelk::StringHelper::utf8ToWide(path);
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool read;
    Texts lines;  // every log line
  };
  // In the last row "12x" gives 12, the absent Pel3 gives 0, "abc" gives 0 and " 9" gives 9, its
  // leading space skipped. The childless root and the missing OverviewPay return false with no
  // error line.
  const Case cases[] = {
      {"missing file", nullptr, false, {pathLine, L"[PF]ReadAsyDataFromXml 读取失败！"}},
      {"not well-formed", "<AsyData><OverviewPay", false, {pathLine, L"[PF]ReadAsyDataFromXml 读取失败！"}},
      {"root without children", "<AsyData/>", false, {pathLine}},
      {"no OverviewPay", "<AsyData><Other/></AsyData>", false, {pathLine}},
      {"values", "<A><OverviewPay m_iTotalPayNumPel2=\"12x\" m_iTotalPayNumPel4=\"abc\" m_iTotalPayNumPel5=\" 9\" "
                 "m_strUpToTime=\"2016-08-10 00:00:05\"/></A>", true, {pathLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.content) m_dir.write("AsyData.xml", c.content);
    m_log.clear();
    // Nonzero presets tell a field that was set to 0 from one that was never touched.
    AsyData data{1, 2, 3, 4, L"kept"};
    EXPECT_EQ(ReadAsyData(data), c.read);
    EXPECT_EQ(m_log.texts(), c.lines);
    if (c.read) {
      EXPECT_EQ((std::vector<int32_t>{data.totalPayNumPel2, data.totalPayNumPel3, data.totalPayNumPel4,
                                      data.totalPayNumPel5}),
                (std::vector<int32_t>{12, 0, 0, 9}));  // leading number; missing or not a number: 0
      EXPECT_EQ(data.upToTime, L"2016-08-10 00:00:05");
    } else {
      EXPECT_EQ(data.totalPayNumPel2, 1);  // untouched
      EXPECT_EQ(data.upToTime, L"kept");
    }
  }
}

TEST_F(DataFilesTest, AsyDataSaveChangesOnlyTheFiveAttributes) {
  // Only one of the five attributes exists beforehand, so the save must both overwrite (11 becomes
  // 1) and add, while keeping extra and the Other element.
  m_dir.write("AsyData.xml", "<AsyData><Other keep=\"yes\"/><OverviewPay m_iTotalPayNumPel2=\"11\" extra=\"e\"/></AsyData>");
  ASSERT_TRUE(SaveAsyData({1, 2, -3, 40, L"2016-08-11 00:00:03"}));
  // Compares the whole log, so it has to come before the ReadAsyData call below, which adds a path
  // line of its own.
  EXPECT_EQ(m_log.texts(), Texts{L"SaveAsyDataToXml szfile = " +
                                 zelk::StringHelper::utf8ToWide(m_dir.file("AsyData.xml").string())});
  Ombrin::FXmlFile file;
  ASSERT_NE(file.Load(m_dir.file("AsyData.xml").string()), 0);
  EXPECT_FALSE(file.GetRoot().FindFirstChild(L"Other").IsNull());
  Ombrin::FXmlNode node = file.GetRoot().FindFirstChild(L"OverviewPay");
  auto attribute = [&](const wchar_t* name) {
    zelk::String v;
    node.GetAttribute(name, v);
    return v;
  };
  EXPECT_EQ((Texts{attribute(L"m_iTotalPayNumPel2"), attribute(L"m_iTotalPayNumPel3"), attribute(L"m_iTotalPayNumPel4"),
                   attribute(L"m_iTotalPayNumPel5"), attribute(L"m_strUpToTime"), attribute(L"extra")}),
            (Texts{L"1", L"2", L"-3", L"40", L"2016-08-11 00:00:03", L"e"}));
  AsyData back;
  ASSERT_TRUE(ReadAsyData(back));
  EXPECT_EQ(back.totalPayNumPel5, 40);

  // Without the element nothing is written.
  m_dir.write("AsyData.xml", "<AsyData><Other/></AsyData>");
  // The save fills in an existing OverviewPay and does not create one, so it returns false here.
  EXPECT_FALSE(SaveAsyData({1, 2, 3, 4, L""}));
  EXPECT_EQ(kxtest::readFile(m_dir.file("AsyData.xml")), "<AsyData><Other/></AsyData>");
}

}  // namespace
