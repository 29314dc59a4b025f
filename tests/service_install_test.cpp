// Service control as systemd units, in a temporary unit folder and without
// systemctl; the systemd notification over a real datagram socket; and the
// built KorvexSvr choosing its mode from the command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "framework/zelk_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/raw_client.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UnitFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORVEX_UNIT_DIR", m_units.path().c_str(), 1); }
  void TearDown() override { unsetenv("KORVEX_UNIT_DIR"); }
  kxtest::TempDir m_units{"korvex_units"};
};

TEST(UnitNameTest, NamesBecomeSafeUnitNames) {
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"Korvex Server", "Korvex_Server"},
      {L"a b;rm -rf /", "a_b_rm_-rf__"},
      {L"../../etc/passwd", ".._.._etc_passwd"},
      {L"svc@1:x.y-z", "svc@1:x.y-z"},
      {L"服务", "______"},  // each UTF-8 byte
      {L"", "Korvex_Server"},
      {L"$(reboot)\n", "__reboot__"},
  };
  for (const auto& [name, unit] : cases) EXPECT_EQ(zelk::unitNameFor(name), unit);
  EXPECT_EQ(zelk::unitNameFor(zelk::String(400, L'x')).size(), 255u - 8u);
}

TEST(UnitNameTest, ExecArgumentsAreTakenLiterally) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"/opt/korvex/KorvexSvr", L"/opt/korvex/KorvexSvr"},
      {L"/opt/my korvex/KorvexSvr", L"\"/opt/my korvex/KorvexSvr\""},
      {L"/opt/100%/K", L"/opt/100%%/K"},
      {L"/opt/$HOME/K", L"/opt/$$HOME/K"},
      {L"/opt/a\"b\\c", L"\"/opt/a\\\"b\\\\c\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(zelk::execArgument(arg), quoted);
}

TEST_F(UnitFolderTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  ASSERT_TRUE(zelk::serviceInstall(1, L"Korvex Server", L"Korvex Server", L"/opt/korvex/KorvexSvr -service", nullptr,
                                   nullptr));
  ASSERT_EQ(entries(m_units.path()), std::vector<std::string>{"Korvex_Server.service"});
  const auto unit = lines(slurp(m_units.file("Korvex_Server.service")));
  const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
  for (const std::string& expected :
       {std::string("Description=Korvex Server"), std::string("Type=notify"),
        std::string("ExecStart=/opt/korvex/KorvexSvr -service"), "WorkingDirectory=" + folder,
        std::string("Restart=on-failure"), std::string("[Install]"), std::string("WantedBy=multi-user.target"),
        std::string("After=network-online.target"), std::string("Wants=network-online.target"),
        std::string("NoNewPrivileges=yes"), std::string("ProtectSystem=strict"), "ReadWritePaths=" + folder,
        std::string("ProtectHome=yes"), std::string("PrivateTmp=yes"), std::string("User=root"),
        std::string("Group=root")})
    EXPECT_NE(std::find(unit.begin(), unit.end(), expected), unit.end()) << expected;

  // A second install never replaces a unit that is there.
  EXPECT_FALSE(zelk::serviceInstall(1, L"Korvex Server", L"Other", L"/bin/false", nullptr, nullptr));
  EXPECT_NE(slurp(m_units.file("Korvex_Server.service")).find("Description=Korvex Server"), std::string::npos);

  EXPECT_TRUE(zelk::serviceRemove(L"Korvex Server"));
  EXPECT_TRUE(entries(m_units.path()).empty());
  EXPECT_FALSE(zelk::serviceRemove(L"Korvex Server"));
}

TEST_F(UnitFolderTest, HostileNameStaysInsideTheUnitFolderAndOneLine) {
  const zelk::String hostile = L"a b;rm -rf /\nExecStartPre=/bin/rm -rf /";
  ASSERT_TRUE(zelk::serviceInstall(1, hostile, hostile, L"/opt/k/KorvexSvr -service", nullptr, nullptr));
  const auto names = entries(m_units.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], zelk::unitNameFor(hostile) + ".service");
  EXPECT_EQ(names[0].find('/'), std::string::npos);
  const auto unit = lines(slurp(m_units.file(names[0])));
  for (const auto& l : unit) EXPECT_NE(l.rfind("ExecStartPre", 0), 0u) << l;
  EXPECT_EQ(std::count_if(unit.begin(), unit.end(), [](const std::string& l) { return l.rfind("ExecStart=", 0) == 0; }),
            1);
  EXPECT_TRUE(zelk::serviceRemove(hostile));
  EXPECT_TRUE(entries(m_units.path()).empty());
}

TEST_F(UnitFolderTest, CommandLineWithLineBreakIsRefused) {
  EXPECT_FALSE(zelk::serviceInstall(1, L"k", L"k", L"/opt/k -service\nExecStartPre=/bin/true", nullptr, nullptr));
  EXPECT_TRUE(entries(m_units.path()).empty());
}

// ---- systemd notification -----------------------------------------------

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_fd, 0);
    timeval tv{5, 0};  // a lost datagram fails the test instead of hanging it
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    s_ran = false;
  }
  void TearDown() override {
    if (m_fd >= 0) ::close(m_fd);
    unsetenv("NOTIFY_SOCKET");
    zelk::setShutdownEvent(nullptr);
  }
  void bindTo(const std::string& address) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.data(), address.size());
    if (address[0] == '@') a.sun_path[0] = '\0';
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '@' ? 0 : 1));
    ASSERT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len), 0) << strerror(errno);
    setenv("NOTIFY_SOCKET", address.c_str(), 1);
  }
  std::string receive() {
    char buf[256];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  static void routine() {
    s_ran = true;
    zelk::serviceReady();
  }

  kxtest::TempDir m_dir{"korvex_notify"};
  int m_fd = -1;
  static inline bool s_ran = false;
};

TEST_F(NotifyTest, ReadyBeforeTheRoutineStoppingAfterIt) {
  for (std::string address : {m_dir.file("notify").string(), std::string("@korvex-notify-") + std::to_string(getpid())}) {
    SCOPED_TRACE(address);
    ::close(m_fd);
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bindTo(address);
    s_ran = false;
    zelk::Event event;
    zelk::setShutdownEvent(&event);
    EXPECT_NE(zelk::serviceInitialize(L"Korvex Server", &NotifyTest::routine), 0);
    EXPECT_TRUE(s_ran);
    EXPECT_EQ(receive(), "STATUS=starting");
    EXPECT_EQ(receive(), "READY=1");  // sent by the routine, as the network system does once it listens
    EXPECT_EQ(receive(), "STOPPING=1");
    EXPECT_TRUE(event.isSet());  // the service run's waiter is released
  }
}

TEST_F(NotifyTest, UnreachableServiceManagerMeansNoRun) {
  setenv("NOTIFY_SOCKET", m_dir.file("nobody").c_str(), 1);
  EXPECT_EQ(zelk::serviceInitialize(L"Korvex Server", &NotifyTest::routine), 0);
  EXPECT_FALSE(s_ran);
}

// ---- the executable's modes ---------------------------------------------

// A copy of the built server in a folder of its own, so that its ini and
// data files are the test's.
class ProgramTest : public UnitFolderTest {
 protected:
  void SetUp() override {
    UnitFolderTest::SetUp();
    const fs::path built = fs::path(KORVEX_BIN_DIR) / "KorvexSvr";
    if (!fs::exists(built)) GTEST_SKIP() << "KorvexSvr is not built";
    m_home.emplace("korvex_home");
    m_exe = m_home->file("KorvexSvr");
    fs::copy_file(built, m_exe);
    // The database connections live until the process ends, by design; a
    // sanitizer build would otherwise report them and change the exit code.
    const char* old = std::getenv("LSAN_OPTIONS");
    m_hadLsan = old != nullptr;
    if (old) m_oldLsan = old;
    setenv("LSAN_OPTIONS", ((old ? std::string(old) + ":" : std::string()) + "suppressions=" KORVEX_SOURCE_DIR "/tests/lsan.supp").c_str(), 1);
  }
  void TearDown() override {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_home) {
      if (m_hadLsan) setenv("LSAN_OPTIONS", m_oldLsan.c_str(), 1);
      else unsetenv("LSAN_OPTIONS");
      m_home.reset();
    }
    UnitFolderTest::TearDown();
  }
  void writeIni(const std::string& text) { std::ofstream(m_home->file("KorvexSvr.ini")) << text; }

  pid_t spawn(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(m_exe.c_str())};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_home->file("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, m_exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Exit code, or -1 when it did not end normally.
  int run(const std::vector<std::string>& args) {
    pid_t pid = spawn(args);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // An ini that has the server listen on loopback, on a port the system chooses.
  void listenOnChosenPort() { writeIni("[Korvex Server]\nIP=127.0.0.1\nPort=0\n"); }
  // Waits until the server names its port in its log (standard error; as a
  // service, the daily files in logs/) and accepts connections there; the
  // port goes to port. Readiness, not speed: up to a minute.
  void waitListening(uint16_t& port, bool asService = false) {
    for (int i = 0; i < 3000; ++i) {
      std::string log = slurp(m_home->file("stderr.txt"));
      if (asService && fs::is_directory(m_home->file("logs")))
        for (const auto& e : fs::directory_iterator(m_home->file("logs"))) log += slurp(e.path());
      port = kxtest::listeningPortInLog(log).value_or(0);
      if (port != 0 && kxtest::acceptsConnections(port)) return;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        FAIL() << "the server ended before listening:\n" << slurp(m_home->file("stderr.txt"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the server did not listen:\n" << slurp(m_home->file("stderr.txt"));
  }
  // Sends sig and returns the exit code (-1 when it did not end normally).
  int stopWith(int sig) {
    EXPECT_EQ(::kill(m_pid, sig), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(m_pid, &status, 0), m_pid);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::optional<kxtest::TempDir> m_home;  // made once the built server is known to exist
  fs::path m_exe;
  pid_t m_pid = -1;
  std::string m_oldLsan;
  bool m_hadLsan = false;
};

// systemd's own verdict on a unit where systemd-analyze can run here;
// nullopt when it cannot (no systemd package, or a container it refuses).
std::optional<std::string> systemdVerify(const fs::path& unit) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) return std::nullopt;
  // A unit known to be good tells whether the tool works in this place at all.
  const fs::path probe = unit.parent_path() / "korvex-probe.service";
  std::ofstream(probe) << "[Service]\nExecStart=/bin/true\n";
  const bool works = std::system(("systemd-analyze verify " + probe.string() + " >/dev/null 2>&1").c_str()) == 0;
  fs::remove(probe);
  if (!works) return std::nullopt;
  const fs::path out = unit.parent_path() / "verify.out";
  const int rc = std::system(("systemd-analyze verify " + unit.string() + " >" + out.string() + " 2>&1").c_str());
  std::string text = slurp(out);
  fs::remove(out);
  return rc == 0 ? std::string() : text.empty() ? std::string("failed") : text;
}

TEST_F(ProgramTest, InstallAndUninstallByName) {
  struct Case {
    const char* name;
    const char* ini;
    std::vector<std::string> install;
    std::vector<std::string> uninstall;
    const char* unit;
    const char* description;
    const char* user;
    const char* group;
  };
  const Case cases[] = {
      {"default name without ini", nullptr, {"-install"}, {"-uninstall"}, "Korvex_Server.service", "Korvex Server",
       "root", "root"},
      {"name from the ini", "[Setting]\nServerName=Korvex Nord\n", {"-install"}, {"-uninstall"}, "Korvex_Nord.service",
       "Korvex Nord", "root", "root"},
      {"name from the command line, with a user", "[Setting]\nServerName=Korvex Nord\n",
       {"-install", "Zweit", "--user", "nobody"}, {"-uninstall", "Zweit"}, "Zweit.service", "Zweit", "nobody", "nogroup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_home->file("KorvexSvr.ini"));
    if (c.ini) writeIni(c.ini);
    ASSERT_EQ(run(c.install), 0);
    ASSERT_EQ(entries(m_units.path()), std::vector<std::string>{c.unit});
    const auto unit = lines(slurp(m_units.file(c.unit)));
    const std::string home = m_home->path().string();
    for (const std::string& expected :
         {std::string("Description=") + c.description, "ExecStart=" + m_exe.string() + " -C " + home + " -service",
          "WorkingDirectory=" + home, "ReadWritePaths=" + home, std::string("User=") + c.user,
          std::string("Group=") + c.group, std::string("NoNewPrivileges=yes"), std::string("ProtectSystem=strict"),
          std::string("ProtectHome=yes"), std::string("PrivateTmp=yes"), std::string("After=network-online.target"),
          std::string("Wants=network-online.target")})
      EXPECT_NE(std::find(unit.begin(), unit.end(), expected), unit.end()) << expected;
    if (std::string(c.user) == "root")
      EXPECT_NE(slurp(m_home->file("stderr.txt")).find("runs as root"), std::string::npos);
    if (std::optional<std::string> verdict = systemdVerify(m_units.file(c.unit))) EXPECT_EQ(*verdict, "") << c.unit;
    ASSERT_EQ(run(c.uninstall), 0);
    EXPECT_TRUE(entries(m_units.path()).empty());
  }
  // Failures report failure: systemd's Restart=on-failure and scripts rely on it.
  EXPECT_EQ(run({"-uninstall", "never-installed"}), 2);
  EXPECT_EQ(run({"-install", "x", "--user", "no-such-user-korvex"}), 2);
  EXPECT_EQ(run({"-install", "x", "--user"}), 64);
  EXPECT_TRUE(entries(m_units.path()).empty());
}

TEST_F(ProgramTest, OtherArgumentsRunTheServerUntilInterrupted) {
  for (const char* arg : {"-Install", "/install"}) {
    SCOPED_TRACE(arg);
    uint16_t port = 0;
    listenOnChosenPort();
    m_pid = spawn({arg});
    ASSERT_NO_FATAL_FAILURE(waitListening(port));
    EXPECT_EQ(stopWith(SIGINT), 0) << slurp(m_home->file("stderr.txt"));
    EXPECT_TRUE(entries(m_units.path()).empty());
    EXPECT_TRUE(fs::is_directory(m_home->file("logs")));
  }
}

TEST_F(ProgramTest, ServiceRunTellsSystemdAndStopsOnSigterm) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval tv{60, 0};  // a lost datagram fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_un u{};
  u.sun_family = AF_UNIX;
  const std::string path = m_home->file("notify").string();
  std::memcpy(u.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  uint16_t port = 0;
  listenOnChosenPort();
  m_pid = spawn({"-service"});
  unsetenv("NOTIFY_SOCKET");
  auto receive = [fd] {
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  EXPECT_EQ(receive(), "STATUS=starting");
  EXPECT_EQ(receive(), "READY=1");  // only once the port listens
  ASSERT_NO_FATAL_FAILURE(waitListening(port, true));
  EXPECT_EQ(stopWith(SIGTERM), 0) << slurp(m_home->file("stderr.txt"));
  EXPECT_EQ(receive(), "STOPPING=1");
  ::close(fd);
  // As a service the lines go to the daily file only: the journal would hold a second copy.
  EXPECT_EQ(slurp(m_home->file("stderr.txt")).find("starting as a service"), std::string::npos);
  std::string daily;
  for (const auto& e : fs::directory_iterator(m_home->file("logs"))) daily += slurp(e.path());
  EXPECT_NE(daily.find("starting as a service"), std::string::npos);
}

TEST_F(ProgramTest, TheServerFolderCanBeGiven) {
  // The binary in one folder, the ini, data files and logs/ in another.
  kxtest::TempDir folder("korvex_folder");
  uint16_t a = 0;
  listenOnChosenPort();
  fs::rename(m_home->file("KorvexSvr.ini"), folder.file("KorvexSvr.ini"));
  m_pid = spawn({"-C", folder.path().string()});
  ASSERT_NO_FATAL_FAILURE(waitListening(a));
  EXPECT_EQ(stopWith(SIGTERM), 0);
  EXPECT_TRUE(fs::is_directory(folder.file("logs")));
  EXPECT_FALSE(fs::exists(m_home->file("logs")));
  EXPECT_EQ(run({"-C", folder.file("nothing-here").string()}), 64);
}

TEST_F(ProgramTest, CheckReportsEveryKeyAndEveryProblem) {
  for (const char* name : {"Korvex.udl", "Korvex_office.udl", "QueryCondition.xml", "QueryCurrentVersion.xml", "AsyData.xml"})
    fs::copy_file(fs::path(KORVEX_SOURCE_DIR) / "tools/serverfolder" / name, m_home->file(name));
  // Empty files are empty SQLite databases.
  std::ofstream(m_home->file("statistics.db"));
  std::ofstream(m_home->file("office.db"));
  fs::permissions(m_home->file("Korvex.udl"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(m_home->file("Korvex_office.udl"), fs::perms::owner_read | fs::perms::owner_write);
  auto check = [&] {
    std::vector<std::string> args = {"-check"};
    std::vector<char*> argv{const_cast<char*>(m_exe.c_str()), args[0].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_home->file("check.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_home->file("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, m_exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(m_home->file("check.txt"))};
  };
  writeIni("[Korvex Server]\nIP=127.0.0.1\nPort=8070\n");
  auto [good, goodText] = check();
  EXPECT_EQ(good, 0) << goodText << slurp(m_home->file("stderr.txt"));
  for (const char* part : {"[Korvex Server] Port = 8070  (file)", "[Database] ReattemptTime = 60000  (default)",
                           "statistics database: ", "opens and answers SELECT 1", "QueryCondition.xml parses",
                           "logs is writable", "all checks passed"})
    EXPECT_NE(goodText.find(part), std::string::npos) << part << "\n" << goodText;

  writeIni("[Korvex Server]\nPort=80x70\n[Database]\nReattemptTime=99999999999\nBogus=1\n[Elsewhere]\nX=1\n");
  fs::remove(m_home->file("Korvex_office.udl"));
  std::ofstream(m_home->file("AsyData.xml")) << "<AsyData><unclosed>";
  auto [bad, badText] = check();
  EXPECT_EQ(bad, 3) << badText;
  for (const char* part : {"Port=80x70 reads as 80", "[Korvex Server] Port = 80  (file)", "unknown key Bogus",
                           "unknown section [Elsewhere]", "Korvex_office.udl does not exist", "AsyData.xml does not parse",
                           "check(s) failed"})
    EXPECT_NE(badText.find(part), std::string::npos) << part << "\n" << badText;
  writeIni("[Korvex Server]\nPort=99999\n");
  EXPECT_NE(check().second.find("Port=99999 reads as 34463"), std::string::npos);
}

}  // namespace
