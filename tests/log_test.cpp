// The framework log's lines: the same bytes on standard error and in the
// daily file, "YYYY-MM-DD hh:mm:ss.mmm [level] text", UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "framework/zelk_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The date is the local one, since localtime_r follows the process's time zone. "KorvexSvr-" takes
// ten characters, so the date sits at offset 10 of the name. Tests call this before and after they
// log, and skip when the two names differ.
std::string todayFileName() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char name[64];
  std::strftime(name, sizeof name, "KorvexSvr-%Y-%m-%d.log", &t);
  return name;
}

// Sends standard error to a file while it exists.
class StderrToFile {
 public:
  // Text still in stdio's buffer is flushed first, so that it goes to the old target. dup keeps
  // that target alive under a new number. After dup2, descriptor 2 refers to the file by itself,
  // so fd can be closed.
  explicit StderrToFile(const std::string& path) {
    fflush(stderr);
    m_saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  // The log is flushed before descriptor 2 is put back. Lines still waiting in memory would
  // otherwise miss the file and land on the real standard error.
  ~StderrToFile() {
    zelk::Log::flush();
    fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
  }

 private:
  // A duplicate of the original descriptor 2, owned by this object and closed by the destructor
  // once it is back in place.
  int m_saved = -1;
};

TEST(Log, LinesGoToStandardErrorAndTheDailyFileByteForByte) {
  kxtest::TempDir dir("log");
  const std::string before = todayFileName();
  {
    // The inner scope ends the redirect before stderr.txt is read below, so the destructor's flush
    // has already put the last lines there.
    StderrToFile redirect(dir.file("stderr.txt"));
    zelk::Log::setFolder(dir.path().string());
    EXPECT_FALSE(std::filesystem::exists(dir.file(before))) << "the file opens with the first line";
    zelk::Log::message(L"table count = %d", 3);
    zelk::Log::warning(L"frame of %d bytes", 70000);
    // The two non-ASCII characters must come out as UTF-8: U+00E9 as c3 a9 and U+4E2D as e4 b8 ad,
    // the bytes the pattern below spells out.
    zelk::Log::error(L"caf\u00e9 \u4e2d %s", L"x");
    // An empty folder turns the daily file off, so the next line has standard error as its one
    // target.
    zelk::Log::setFolder("");
    zelk::Log::message(L"after");
  }
  const std::string after = todayFileName();
  // Across midnight the lines may be spread over two files, and no single name would hold them
  // all.
  if (before != after) GTEST_SKIP() << "midnight passed during the test";

  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
  const std::regex file("^" + stamp + R"(\[message\] table count = 3\n)" + stamp +
                        R"(\[warning\] frame of 70000 bytes\n)" + stamp + "\\[error\\] caf\xc3\xa9 \xe4\xb8\xad x\\n$");
  const std::string inFile = kxtest::readFile(dir.file(after));
  EXPECT_TRUE(std::regex_match(inFile, file)) << inFile;
  // The first ten characters of a line are its date, compared here with the ten after "KorvexSvr-"
  // in the file name.
  EXPECT_EQ(inFile.substr(0, 10), after.substr(10, 10)) << "the file is named by the day of its lines";

  const std::string onStderr = kxtest::readFile(dir.file("stderr.txt"));
  ASSERT_GT(onStderr.size(), inFile.size());
  // Standard error must begin with exactly the file's bytes, time stamps included. A line stamped
  // separately for the two targets could differ in its milliseconds. What is left after this
  // prefix is the "after" line.
  EXPECT_EQ(onStderr.substr(0, inFile.size()), inFile);
  EXPECT_TRUE(std::regex_match(onStderr.substr(inFile.size()), std::regex("^" + stamp + R"(\[message\] after\n$)")))
      << "without a folder the line reaches standard error only";
}

TEST(Log, TheFileAppendsToWhatTheDayAlreadyHolds) {
  kxtest::TempDir dir("log");
  const std::string name = todayFileName();
  dir.write(name, "earlier line\n");
  {
    StderrToFile redirect(dir.file("stderr.txt"));
    zelk::Log::setFolder(dir.path().string());
    zelk::Log::message(L"later line");
    zelk::Log::setFolder("");
  }
  if (todayFileName() != name) GTEST_SKIP() << "midnight passed during the test";
  const std::string inFile = kxtest::readFile(dir.file(name));
  // rfind with position 0 can match at the very start only, so this fails if opening the file cut
  // off or moved the earlier line.
  EXPECT_EQ(inFile.rfind("earlier line\n", 0), 0u) << inFile;
  EXPECT_NE(inFile.find("[message] later line\n"), std::string::npos) << inFile;
}

// Lines wait in memory for a flush; what must not wait does not.
TEST(Log, BufferedLinesLeaveAtAnErrorLineOnTheirOwnAndAtTheEnd) {
  kxtest::TempDir dir("log");
  const std::string name = todayFileName();
  const std::string path = dir.file(name).string();
  // This redirect lasts to the end of the test. It is declared after dir, so it is undone before
  // dir is destroyed.
  StderrToFile redirect(dir.file("stderr.txt"));
  zelk::Log::setFolder(dir.path().string());

  // An error line is written at once, with the lines before it, in order.
  zelk::Log::message(L"first");
  zelk::Log::warning(L"second");
  // No flush is called between this line and the read below, so the error line itself must push
  // out the two lines waiting before it.
  zelk::Log::error(L"third");
  std::string inFile = kxtest::readFile(path);
  EXPECT_NE(inFile.find("[message] first\n"), std::string::npos) << inFile;
  EXPECT_LT(inFile.find("[message] first\n"), inFile.find("[warning] second\n")) << inFile;
  EXPECT_LT(inFile.find("[warning] second\n"), inFile.find("[error] third\n")) << inFile;

  // Nobody flushes: the line still reaches the file.
  zelk::Log::message(L"fourth");
  // Polls up to 500 times with 10 ms pauses, about five seconds, and stops as soon as the text
  // shows up.
  for (int i = 0; i < 500 && kxtest::readFile(path).find("fourth") == std::string::npos; ++i) ::usleep(10'000);
  EXPECT_NE(kxtest::readFile(path).find("[message] fourth\n"), std::string::npos);

  // A process that ends normally writes what it buffered.
  const pid_t child = ::fork();
  if (child == 0) {
    zelk::Log::message(L"fifth, from a process about to end");
    // std::exit runs exit handlers and static destructors, where buffered lines can still be
    // written; _exit would skip them. It does not destroy the locals of this function, so the
    // child leaves the redirect and the folder to the parent.
    std::exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(kxtest::readFile(path).find("[message] fifth, from a process about to end\n"), std::string::npos);
  zelk::Log::setFolder("");
  if (todayFileName() != name) GTEST_SKIP() << "midnight passed during the test";
}

}  // namespace

namespace {

TEST(Log, OldDailyFilesAreRemovedAfterTheDaysToKeep) {
  kxtest::TempDir dir("log_keep");
  // The last two names are old enough to go, but one has another prefix and the other another
  // extension, so both must survive. The day is passed in as text, which keeps the result
  // independent of the clock.
  for (const char* name : {"KorvexSvr-2016-07-31.log", "KorvexSvr-2016-08-01.log", "KorvexSvr-2016-08-02.log",
                           "KorvexSvr-2016-08-31.log", "other-2016-01-01.log", "KorvexSvr-2016-01-01.txt"})
    std::ofstream(dir.file(name)) << "x";
  // Today 2016-08-31, 30 days kept: 2016-08-01 stays, anything before goes; other files stay.
  EXPECT_EQ(zelk::Log::removeOldFiles(dir.path().string(), 30, "2016-08-31"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("KorvexSvr-2016-07-31.log")));
  for (const char* kept : {"KorvexSvr-2016-08-01.log", "KorvexSvr-2016-08-31.log", "other-2016-01-01.log",
                           "KorvexSvr-2016-01-01.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(kept))) << kept;
  // 0 keeps them all.
  EXPECT_EQ(zelk::Log::removeOldFiles(dir.path().string(), 0, "2030-01-01"), 0);
}

TEST(Log, WithoutStandardErrorLinesGoToTheDailyFileOnly) {
  kxtest::TempDir dir("log_nostderr");
  const std::string err = dir.file("stderr.txt").string();
  {
    StderrToFile redirect(err);
    // With false as the second setting, lines skip standard error as long as there is a daily file
    // to take them.
    zelk::Log::configure({30, false});
    zelk::Log::setFolder(dir.path().string());
    zelk::Log::message(L"only in the file");
    zelk::Log::setFolder("");  // no file: standard error after all
    zelk::Log::message(L"no file to go to");
    // The log's settings are shared by the whole process, so the defaults are put back for the
    // tests that follow.
    zelk::Log::configure({});
  }
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(slurp(err).find("only in the file"), std::string::npos);
  EXPECT_NE(slurp(err).find("no file to go to"), std::string::npos);
  EXPECT_NE(slurp(dir.file(todayFileName()).string()).find("only in the file"), std::string::npos);
}

// A full disk stands in as /dev/full (every write fails with ENOSPC): the
// day's file a link to it, then a regular file again once "space returns".
TEST(Log, AFailedWriteIsSaidOnceAndWritingResumesWhenItCan) {
  kxtest::TempDir dir("log_full");
  const std::string day = todayFileName();
  const std::filesystem::path file = dir.file(day);
  std::filesystem::create_symlink("/dev/full", file);
  // The counter runs for the whole process, so the test compares differences and not the plain
  // value.
  const long failuresBefore = zelk::Log::writeFailureCount();
  {
    StderrToFile redirect(dir.file("stderr.txt"));
    zelk::Log::configure({30, false});  // as a service: the file only
    zelk::Log::setFolder(dir.path().string());
    zelk::Log::message(L"first");
    zelk::Log::flush();
    zelk::Log::warning(L"second");
    zelk::Log::flush();
    // Two flushes with one waiting line each make two failures.
    EXPECT_EQ(zelk::Log::writeFailureCount() - failuresBefore, 2);
    // This removes the link, not /dev/full. The next write has to open the path again, which then
    // creates a regular file.
    std::filesystem::remove(file);
    zelk::Log::message(L"third");
    zelk::Log::flush();
    zelk::Log::setFolder("");
    zelk::Log::configure({});
  }
  if (todayFileName() != day) GTEST_SKIP() << "midnight passed during the test";
  const std::string onStderr = kxtest::readFile(dir.file("stderr.txt"));
  const std::string said = "zelk log: cannot write " + file.string() +
                           ": No space left on device; its lines go to standard error until it can be written again\n";
  // Position 0 means the notice comes before the lines that were diverted, so a reader learns the
  // reason first.
  EXPECT_EQ(onStderr.find(said), 0u) << onStderr;
  // The search starts at 1 to step over the notice found at 0; a second one for the second failure
  // would be found here.
  EXPECT_EQ(onStderr.find("zelk log:", 1), std::string::npos) << "said once:\n" << onStderr;
  EXPECT_NE(onStderr.find("[message] first\n"), std::string::npos) << onStderr;
  EXPECT_NE(onStderr.find("[warning] second\n"), std::string::npos) << onStderr;
  EXPECT_EQ(onStderr.find("third"), std::string::npos) << onStderr;

  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
  const std::string inFile = kxtest::readFile(file);
  // The recovered file first accounts for the gap: the 2 lines are "first" and "second", which
  // went to standard error. Then "third" follows as the first line written normally.
  EXPECT_TRUE(std::regex_match(inFile, std::regex("^" + stamp +
                                                   R"(\[error\] 2 log line\(s\) could not be written to this file )"
                                                   R"(\(No space left on device\); they went to standard error\n)" +
                                                   stamp + R"(\[message\] third\n$)")))
      << inFile;
}

TEST(Log, TheDailyFileIsReadableByTheGroupAtMost) {
  kxtest::TempDir dir("log_mode");
  // A umask of 022 would leave a file created with mode 0666 at 0644, readable by everyone. The
  // expected 0640 therefore has to come from the log itself and not from the environment.
  const mode_t previous = ::umask(022);
  {
    StderrToFile redirect(dir.file("stderr.txt"));
    zelk::Log::setFolder(dir.path().string());
    zelk::Log::message(L"account \"demo\" from 127.0.0.1:5000");
    zelk::Log::setFolder("");
  }
  ::umask(previous);
  struct stat st{};
  ASSERT_EQ(::stat(dir.file(todayFileName()).c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Log, TextArgumentsAreQuotedOnOneLineAndTheFormatStays) {
  // Pairs of an argument and its printed form. The text with a NUL is given its length, 3 + 1 + 3
  // = 7, because a plain literal would end at the NUL. Tabs and backslashes pass unchanged.
  const std::vector<std::pair<zelk::String, zelk::String>> cases = {
      {L"plain 文字\ttab", L"plain 文字\ttab"},
      {L"a\nb\r\nc", L"a\\nb\\r\\nc"},
      {L"\x01\x1f\x7f", L"\\x01\\x1f\\x7f"},
      {zelk::String(L"nul\0end", 7), L"nul\\x00end"},
      {L"\x85 \x9f", L"\\x85 \\x9f"},
      {L"line\x2028para\x2029", L"line\\u2028para\\u2029"},
      {L"back\\slash", L"back\\slash"},
  };
  kxtest::LogCapture log;
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(zelk::Log::printable(text), shown);
    log.clear();
    // The line break in the format must stay a real one, while those inside the arguments are
    // escaped. The last argument is a plain wide literal, so both kinds of text argument are
    // covered.
    zelk::Log::warning(L"[%s] %d %s\n", text, 7, L"x\ny");
    EXPECT_EQ(log.texts(), std::vector<zelk::String>{L"[" + shown + L"] 7 x\\ny\n"});
  }
}

TEST(Log, LongTextsAreCutWithTheirLengthNoted) {
  EXPECT_EQ(zelk::Log::shortened(zelk::String(10, L'a'), 10), zelk::String(10, L'a'));
  // Eleven characters against a limit of 10: ten are kept, and the note gives the full length, 11.
  // Exactly ten, as above, get no note.
  EXPECT_EQ(zelk::Log::shortened(zelk::String(11, L'a'), 10), zelk::String(10, L'a') + L"... (11 characters)");
  // Without a limit argument kMaxQuotedText applies. The note comes on top of the limit, so the
  // result is longer than the limit by the note's length.
  EXPECT_EQ(zelk::Log::shortened(zelk::String(5000, L'b')).size(), zelk::Log::kMaxQuotedText + std::wstring_view(L"... (5000 characters)").size());
}

}  // namespace
