// The XML data-file layer on real files: reading, changing, atomic saving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/atomic_file.h"
#include "framework/ombrin_xml.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using Ombrin::FXmlFile;
using Ombrin::FXmlNode;

namespace {

// GoogleTest builds a new fixture object for each test, so m_dir is constructed anew too. Load and
// SaveFile return 0 on failure and non-zero on success, hence the comparisons with 0 throughout.
class XmlTest : public ::testing::Test {
 protected:
  // directory_iterator gives entries in no fixed order, so the names are sorted before tests
  // compare them with literal lists. Dot files are listed too, which is how a leftover temporary
  // would show.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kxtest::TempDir m_dir{"korvex_xml"};
};

// The tests count on this shape: three element children of Root in this order, one comment outside
// the root and one between Value0 and Value1, and data held both in attributes and in child texts.
const char* kSample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- channel lists -->\n"
    "<Root>\n"
    "  <pel2Channel Value0=\"官方\" Value1=\"b\"/>\n"
    "  <pel5Channel><Value0>x</Value0><!-- keep --><Value1>y</Value1></pel5Channel>\n"
    "  <OverviewPay m_iTotalPayNumPel4=\"3\"/>\n"
    "</Root>\n";

TEST_F(XmlTest, ReadsElementsAttributesAndTexts) {
  FXmlFile file;
  ASSERT_TRUE(file.Load(m_dir.file("a.xml").string()) == 0);
  ASSERT_NE(file.Load(zelk::StringHelper::utf8ToWide(m_dir.write("a.xml", kSample).string())), 0);
  FXmlNode root = file.GetRoot();
  ASSERT_FALSE(root.IsNull());
  EXPECT_EQ(root.GetName(), L"Root");
  ASSERT_EQ(root.GetChildCount(), 3);  // comments are not elements
  EXPECT_EQ(root.GetChild(0).GetName(), L"pel2Channel");
  EXPECT_EQ(root.GetChild(2).GetName(), L"OverviewPay");
  // An index equal to the count and a negative one both give a null node instead of reaching
  // outside the children.
  EXPECT_TRUE(root.GetChild(3).IsNull());
  EXPECT_TRUE(root.GetChild(-1).IsNull());

  zelk::String v;
  EXPECT_NE(root.FindFirstChild(L"pel2Channel").GetAttribute(L"Value0", v), 0);
  EXPECT_EQ(v, L"官方");
  EXPECT_EQ(root.FindFirstChild(L"pel2Channel").GetAttribute(L"Value2", v), 0);
  EXPECT_TRUE(root.FindFirstChild(L"Missing").IsNull());
  // A lookup on the null node reports 0 as well, so a chain of FindFirstChild and GetAttribute
  // needs no null check in between.
  EXPECT_EQ(root.FindFirstChild(L"Missing").GetAttribute(L"x", v), 0);

  FXmlNode pel5 = root.FindFirstChild(L"pel5Channel");
  ASSERT_EQ(pel5.GetChildCount(), 2);
  EXPECT_EQ(pel5.GetChild(1).GetText(), L"y");
}

TEST_F(XmlTest, ChangesSurviveASaveAndReload) {
  fs::path p = m_dir.write("a.xml", kSample);
  {
    FXmlFile file;
    ASSERT_NE(file.Load(p.string()), 0);
    FXmlNode root = file.GetRoot();
    // SetAttribute is checked both ways: this name exists and its 3 becomes 41, the next one is
    // new and is added.
    root.FindFirstChild(L"OverviewPay").SetAttribute(L"m_iTotalPayNumPel4", L"41");
    root.FindFirstChild(L"OverviewPay").SetAttribute(L"m_strUpToTime", L"2019-05-14 00:00:03");
    FXmlNode pel5 = root.FindFirstChild(L"pel5Channel");
    // Removing Value0 leaves the old Value1 as first child, and the AddChild below appends a
    // second element of the same name, so the reload expects y and then the new text.
    EXPECT_NE(pel5.DeleteChild(pel5.GetChild(0)), 0);
    EXPECT_EQ(pel5.DeleteChild(root.GetChild(0)), 0);  // not its child
    // The less-than sign and the ampersand are markup in XML: the text comes back unchanged only
    // if saving escapes them and loading undoes it.
    pel5.AddChild(L"Value1").SetText(L"渠道<&>");
    ASSERT_NE(file.SaveFile(), 0);
    file.Close();
    EXPECT_TRUE(file.GetRoot().IsNull());
    EXPECT_EQ(file.SaveFile(), 0);  // nothing loaded
  }
  FXmlFile again;
  ASSERT_NE(again.Load(p.string()), 0);
  FXmlNode root = again.GetRoot();
  zelk::String v;
  ASSERT_NE(root.FindFirstChild(L"OverviewPay").GetAttribute(L"m_iTotalPayNumPel4", v), 0);
  EXPECT_EQ(v, L"41");
  ASSERT_NE(root.FindFirstChild(L"OverviewPay").GetAttribute(L"m_strUpToTime", v), 0);
  EXPECT_EQ(v, L"2019-05-14 00:00:03");
  FXmlNode pel5 = root.FindFirstChild(L"pel5Channel");
  ASSERT_EQ(pel5.GetChildCount(), 2);
  EXPECT_EQ(pel5.GetChild(0).GetText(), L"y");
  EXPECT_EQ(pel5.GetChild(1).GetText(), L"渠道<&>");
  const std::string text = kxtest::readFile(p);
  EXPECT_NE(text.find("<!-- channel lists -->"), std::string::npos);
  EXPECT_NE(text.find("<!-- keep -->"), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"a.xml"});  // no temporary left behind
}

TEST_F(XmlTest, ClearAllChildsEmptiesAnElement) {
  fs::path p = m_dir.write("a.xml", kSample);
  FXmlFile file;
  ASSERT_NE(file.Load(p.string()), 0);
  FXmlNode pel5 = file.GetRoot().FindFirstChild(L"pel5Channel");
  // pel5 was fetched before the clearing and is still used after it: the element itself stays,
  // only its content goes.
  pel5.ClearAllChilds();
  EXPECT_EQ(pel5.GetChildCount(), 0);
  EXPECT_EQ(pel5.GetText(), L"");
}

// A file is read in its encoding and written back in it: a Chinese
// deployment's GB2312 or GBK file, UTF-16 with either byte order, UTF-8
// with or without its byte order mark.
TEST_F(XmlTest, EachFileIsReadAndSavedInItsOwnEncoding) {
  // The two names differ only for UTF-16: the declaration gives no byte order, so the file's mark
  // has to tell it, while the conversion helper is given the exact LE or BE name.
  struct Case {
    const char* encoding;  // of the bytes (iconv's name)
    const char* declared;  // in the declaration
    std::string bom;       // before the declaration (in the file's encoding)
  };
  const Case cases[] = {
      {"UTF-8", "UTF-8", ""},         {"UTF-8", "UTF-8", "\xEF\xBB\xBF"},  {"GB2312", "GB2312", ""},
      {"GBK", "GBK", ""},             {"GB18030", "GB18030", ""},         {"UTF-16LE", "UTF-16", "\xFF\xFE"},
      {"UTF-16BE", "UTF-16", "\xFE\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + (c.bom.empty() ? "" : " with BOM"));
    const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + c.declared +
                             "\"?>\n<Q><pel2Channel Value0=\"官方渠道\"/><pel5Channel><Value0>小米</Value0></pel5Channel></Q>\n";
    const fs::path p = m_dir.write("q.xml", c.bom + kxtest::inEncoding(c.encoding, text));
    {
      FXmlFile file;
      ASSERT_NE(file.Load(p.string()), 0) << file.LastError();
      zelk::String v;
      ASSERT_NE(file.GetRoot().FindFirstChild(L"pel2Channel").GetAttribute(L"Value0", v), 0);
      EXPECT_EQ(v, L"官方渠道");
      FXmlNode pel5 = file.GetRoot().FindFirstChild(L"pel5Channel");
      EXPECT_EQ(pel5.GetChild(0).GetText(), L"小米");
      pel5.AddChild(L"Value1").SetText(L"当贝市场");
      ASSERT_NE(file.SaveFile(), 0) << file.LastError();
    }
    const std::string saved = kxtest::readFile(p);
    // This must hold before the next line cuts off as many bytes as the mark has; with an empty
    // mark it compares two empty strings and passes.
    ASSERT_EQ(saved.substr(0, c.bom.size()), c.bom);
    // The saved bytes are decoded with the encoding the file began in; no result means they are
    // not valid in it. The declaration and the new element are then looked for in the decoded
    // text.
    const std::optional<std::string> decoded = kxtest::fromEncoding(c.encoding, saved.substr(c.bom.size()));
    ASSERT_TRUE(decoded.has_value()) << "not " << c.encoding << " any more";
    EXPECT_NE(decoded->find(std::string("encoding=\"") + c.declared + "\""), std::string::npos) << *decoded;
    EXPECT_NE(decoded->find("<Value1>当贝市场</Value1>"), std::string::npos) << *decoded;
    FXmlFile again;
    ASSERT_NE(again.Load(p.string()), 0) << again.LastError();
    EXPECT_EQ(again.GetRoot().FindFirstChild(L"pel5Channel").GetChild(1).GetText(), L"当贝市场");
  }
}

// A file that cannot be read as it is written is refused, with why, and
// never rewritten; a change its encoding cannot hold is not saved.
TEST_F(XmlTest, FilesOutsideTheirEncodingAreRefusedAndLeftAlone) {
  // The third entry has no declaration and is read as UTF-8: its opening, up to and including the
  // quote, takes bytes 0 to 5, so the first GBK byte is reported as byte 6. The fourth claims
  // UTF-16 in plain single-byte text.
  const std::pair<std::string, const char*> refused[] = {
      {"<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><Q/>", "the encoding X-NO-SUCH is not supported"},
      {"<?xml version=\"1.0\" encoding=\"GB2312\"?><Q a=\"\xFF\xFF\"/>", "is not valid GB2312"},
      {"<Q a=\"" + kxtest::inEncoding("GBK", "官方") + "\"/>", "byte 6 is not valid UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Q/>", "declares UTF-16 but is not"},
  };
  for (const auto& [bytes, why] : refused) {
    SCOPED_TRACE(why);
    const fs::path p = m_dir.write("bad.xml", bytes);
    FXmlFile file;
    EXPECT_EQ(file.Load(p.string()), 0);
    EXPECT_NE(file.LastError().find(why), std::string::npos) << file.LastError();
    EXPECT_EQ(file.SaveFile(), 0);
    EXPECT_EQ(kxtest::readFile(p), bytes);
  }
  const std::string gb = kxtest::inEncoding("GB2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?><Q><c>渠道</c></Q>");
  const fs::path p = m_dir.write("gb.xml", gb);
  FXmlFile file;
  ASSERT_NE(file.Load(p.string()), 0);
  // The new text goes in without a check here; it is SaveFile that refuses the emoji, which GB2312
  // does not contain.
  file.GetRoot().AddChild(L"c").SetText(L"表情\U0001F600");
  EXPECT_EQ(file.SaveFile(), 0);
  EXPECT_NE(file.LastError().find("U+1F600 cannot be written in GB2312; the file is left as it was"), std::string::npos)
      << file.LastError();
  EXPECT_EQ(kxtest::readFile(p), gb);
  EXPECT_EQ(entries(), (std::vector<std::string>{"bad.xml", "gb.xml"}));  // no temporary left behind
}

TEST_F(XmlTest, SaveKeepsModeAndWritesThroughALink) {
  // The mode is narrowed to 0600 before the load, so that a save giving its new file default
  // permissions would be caught by the stat below.
  fs::path real = m_dir.write("real.xml", kSample);
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, m_dir.file("link.xml"));
  FXmlFile file;
  ASSERT_NE(file.Load(m_dir.file("link.xml").string()), 0);
  file.GetRoot().SetAttribute(L"touched", L"1");
  ASSERT_NE(file.SaveFile(), 0);
  // Renaming a new file onto the link's own path would replace the link with a plain file; the
  // link must remain and the change must land in its target.
  EXPECT_TRUE(fs::is_symlink(m_dir.file("link.xml")));
  EXPECT_NE(kxtest::readFile(real).find("touched=\"1\""), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(XmlTest, BrokenOrMissingFilesDoNotLoad) {
  const std::pair<const char*, std::string> cases[] = {
      {"cut.xml", "<Root><pel5Channel><Value0>x</Val"},
      {"empty.xml", ""},
      {"two-roots.xml", "<a/><b/>"},
      {"text.xml", "not xml at all"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    fs::path p = m_dir.write(name, bytes);
    FXmlFile file;
    EXPECT_EQ(file.Load(p.string()), 0);
    EXPECT_FALSE(file.LastError().empty());
    EXPECT_TRUE(file.GetRoot().IsNull());
    EXPECT_EQ(file.SaveFile(), 0);
    EXPECT_EQ(kxtest::readFile(p), bytes);  // a failed load never rewrites the file
  }
  FXmlFile file;
  EXPECT_EQ(file.Load(m_dir.file("absent.xml").string()), 0);
}

// A temporary's name is a dot, the file's name, .tmp and exactly six characters. Of the seven
// files two fit; the others have five or eight characters after .tmp, belong to Other.xml, lack
// the leading dot or are the data file itself.
TEST_F(XmlTest, StaleTemporariesOfAFileAreRemovedAndNothingElse) {
  for (const char* name : {"Data.xml", ".Data.xml.tmpAb3xYz", ".Data.xml.tmp000000", ".Data.xml.tmpshort",
                           ".Data.xml.tmpToolong1", ".Other.xml.tmpAb3xYz", "Data.xml.tmpAb3xYz"})
    m_dir.write(name, "<r/>");
  EXPECT_EQ(zelk::removeStaleTemporaries(m_dir.file("Data.xml").string()), 2);
  EXPECT_EQ(entries(), (std::vector<std::string>{".Data.xml.tmpToolong1", ".Data.xml.tmpshort", ".Other.xml.tmpAb3xYz",
                                                 "Data.xml", "Data.xml.tmpAb3xYz"}));
  // A missing file or folder removes nothing.
  EXPECT_EQ(zelk::removeStaleTemporaries(m_dir.file("absent/Data.xml").string()), 0);
}

TEST_F(XmlTest, FailedSaveLeavesNoPartialFile) {
  fs::path sub = m_dir.file("sub");
  fs::create_directory(sub);
  fs::path p = sub / "a.xml";
  // The unnamed stream closes at the end of this statement, so the content is written out before
  // Load reads it.
  std::ofstream(p) << kSample;
  FXmlFile file;
  ASSERT_NE(file.Load(p.string()), 0);
  fs::remove_all(sub);  // the folder is gone: no temporary can be made
  EXPECT_EQ(file.SaveFile(), 0);
  EXPECT_FALSE(file.LastError().empty());
  EXPECT_FALSE(fs::exists(sub));
}

}  // namespace
