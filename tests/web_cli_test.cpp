// korvex-web's command line, run as a program: --help and --version print and
// exit 0, anything unknown exits 64; -check exits 3 on a problem; -install
// writes a hardened unit that runs it with -C and -service, -uninstall
// removes it; a run writes its daily log file.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The result of one run. out holds stdout and stderr together, because runWeb sends both to one
// file. exit keeps -1 when the shell did not end by a normal exit, so it can't be mistaken for an
// expected code.
struct WebRun {
  int exit = -1;
  std::string out;
};

// Runs korvex-web with args (and environment assignments before it) in folder.
WebRun runWeb(const kxtest::TempDir& dir, const std::string& args, const std::string& env = "") {
  const std::string out = dir.file("out.txt").string();
  // args goes through the shell, so "-C /no/such/folder" arrives as two arguments. env stands
  // directly before the program and so reaches it without changing the test's own environment.
  // stdin is /dev/null, so a run can't wait for input.
  const std::string cmd = "cd " + dir.path().string() + " && " + env + " " + KORVEX_BIN_DIR "/korvex-web " + args +
                          " > " + out + " 2>&1 < /dev/null";
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code. WEXITSTATUS has a meaning only once
  // WIFEXITED holds.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kxtest::readFile(out)};
}

// Port=0 lets the system choose a port, so runs don't collide. extra comes last and lands in the
// same section; its lines must bring their own line ends.
void writeIni(const kxtest::TempDir& dir, const std::string& extra,
              const std::string& staticDir = KORVEX_SOURCE_DIR "/tools/web/static") {
  dir.write("korvex-web.ini", "[Korvex Web]\nListen=127.0.0.1\nPort=0\nStaticDir=" + staticDir + "\nChartDir=\n" + extra);
}

TEST(WebCli, HelpAndVersionPrintAndUnknownArgumentsAreRefused) {
  kxtest::TempDir dir("web-cli");
  struct Case {
    std::string args;
    int exit;
    const char* says;
  };
  // The version text stops after "1.", so a new minor version doesn't break the case. -C is
  // refused both without a value and with a path that is no folder.
  const Case cases[] = {
      {"--help", 0, "usage: korvex-web"}, {"-h", 0, "usage: korvex-web"},     {"--version", 0, "korvex-web 1."},
      {"--bogus", 64, "unknown argument --bogus"}, {"-C", 64, "-C needs a folder"},
      {"-C /no/such/folder", 64, "is not a folder"}, {"-check extra", 64, "unexpected argument extra"},
  };
  for (const Case& c : cases) {
    WebRun r = runWeb(dir, c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(WebCli, CheckPassesOnAGoodFolderAndFailsWithExitThree) {
  kxtest::TempDir dir("web-check");
  writeIni(dir, "");
  WebRun good = runWeb(dir, "-C " + dir.path().string() + " -check");
  EXPECT_EQ(good.exit, 0) << good.out;
  EXPECT_NE(good.out.find("all checks passed"), std::string::npos) << good.out;
  struct Case {
    const char* what;
    std::string ini;
    std::string staticDir;
    const char* says;
  };
  const std::string page = KORVEX_SOURCE_DIR "/tools/web/static";
  // One fault per case: the first two keep the real page folder, so the ini line alone can cause
  // the exit code 3.
  const Case cases[] = {
      {"an unknown key", "Colour=blue\n", page, "unknown setting Colour"},
      {"a number that is none", "MaxBody=1MB\n", page, "MaxBody=1MB is not a whole number"},
      {"a missing page folder", "", "/no/such/folder", "the page folder /no/such/folder is missing"},
  };
  for (const Case& c : cases) {
    kxtest::TempDir bad("web-check-bad");
    writeIni(bad, c.ini, c.staticDir);
    WebRun r = runWeb(bad, "-C " + bad.path().string() + " -check");
    EXPECT_EQ(r.exit, 3) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(WebCli, InstallWritesAHardenedUnitAndUninstallRemovesIt) {
  kxtest::TempDir dir("web-install");
  kxtest::TempDir units("web-units");
  writeIni(dir, "");
  // Sends the unit file to a temporary folder. The three runs below need the same value, since
  // they work on one unit.
  const std::string env = "KORVEX_UNIT_DIR=" + units.path().string();
  WebRun r = runWeb(dir, "-C " + dir.path().string() + " -install korvex-console --user root", env);
  ASSERT_EQ(r.exit, 0) << r.out;
  const std::string unit = kxtest::readFile(units.file("korvex-console.service"));
  EXPECT_NE(unit.find("ExecStart=" KORVEX_BIN_DIR "/korvex-web -C " + dir.path().string() + " -service"),
            std::string::npos)
      << unit;
  for (const char* line : {"Type=notify", "NoNewPrivileges=yes", "ProtectSystem=strict", "Restart=on-failure"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  // The second install must leave the unit in place, as the uninstall after it has to find one to
  // remove.
  EXPECT_EQ(runWeb(dir, "-C " + dir.path().string() + " -install korvex-console", env).exit, 2) << "exists already";
  EXPECT_EQ(runWeb(dir, "-C " + dir.path().string() + " -uninstall korvex-console", env).exit, 0);
  EXPECT_FALSE(fs::exists(units.file("korvex-console.service")));
}

TEST(WebCli, ARunWritesItsDailyLogFile) {
  kxtest::TempDir dir("web-log");
  // With LogToStderr=0 and the output discarded below, the log file is the one place where the
  // start line can be seen.
  writeIni(dir, "LogToStderr=0\n");
  // The program runs in the background of a subshell, so std::system returns while it is still
  // running. echo has written the pid file by then.
  const std::string cmd = "cd " + dir.path().string() + " && (" KORVEX_BIN_DIR "/korvex-web -C " +
                          dir.path().string() + " > /dev/null 2>&1 & echo $! > pid)";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string pid = kxtest::readFile(dir.file("pid"));
  std::string log;
  // Polls for up to 100 times 50 ms, about 5 s, and stops as soon as the start line shows.
  for (int i = 0; i < 100 && log.find("console on") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& e : fs::directory_iterator(dir.file("logs")))
      if (e.path().filename().string().rfind("korvex-web-", 0) == 0) log = kxtest::readFile(e.path());
  }
  // Stops the program before the check, so a missing line doesn't leave it running. The pause
  // gives it time to end before dir is destroyed.
  std::system(("kill -TERM " + pid).c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(log.find("console on http://127.0.0.1:"), std::string::npos) << log;
}

}  // namespace
