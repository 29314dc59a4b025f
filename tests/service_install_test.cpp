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
#include "tests/support/http_get.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/raw_client.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. spawn() passes it on, so variables the tests set
// with setenv, such as KORVEX_UNIT_DIR and NOTIFY_SOCKET, reach the server process.
extern char** environ;

namespace {

// A file that cannot be opened reads as empty text. A check that looks for a line then fails, but
// a check that a line is absent passes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splitting into whole lines lets the tests compare a unit's entries exactly, so a key with
// something appended to its value does not count as a match.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Directory iteration has no fixed order, so the names are sorted to make comparisons with an
// expected list stable.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Redirects unit files to a temporary folder for the length of one test. The variable works for
// calls made in this process and, by inheritance, for a spawned KorvexSvr. Each test has its own
// fixture object and so starts with an empty folder, which the checks on entries() rely on.
class UnitFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORVEX_UNIT_DIR", m_units.path().c_str(), 1); }
  void TearDown() override { unsetenv("KORVEX_UNIT_DIR"); }
  kxtest::TempDir m_units{"korvex_units"};
};

// Each byte that is not allowed becomes one underscore, so a slash can never survive into the file
// name. In "a b;rm -rf /" the spaces, the semicolon and the slash are replaced, while the hyphen
// stays. An empty name falls back to the default unit.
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
  // A file name may have 255 bytes on Linux, and ".service" takes 8 of them, so a name of 400
  // letters is cut to 247.
  EXPECT_EQ(zelk::unitNameFor(zelk::String(400, L'x')).size(), 255u - 8u);
}

// systemd expands % and $ in ExecStart, so both are doubled. A space, quote or backslash needs
// care too: /opt/a"b\c is put in double quotes, with a backslash before the inner quote and before
// the backslash itself.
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

// The keys that lock the unit down, each as the unit must carry it.
const char* const kLockdown[] = {
    "NoNewPrivileges=yes", "CapabilityBoundingSet=", "AmbientCapabilities=", "ProtectSystem=strict",
    "ProtectHome=yes", "PrivateTmp=yes", "PrivateDevices=yes", "ProtectKernelTunables=yes",
    "ProtectKernelModules=yes", "ProtectKernelLogs=yes", "ProtectControlGroups=yes", "ProtectClock=yes",
    "ProtectHostname=yes", "LockPersonality=yes", "MemoryDenyWriteExecute=yes", "RestrictNamespaces=yes",
    "RestrictRealtime=yes", "RestrictSUIDSGID=yes", "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
    "SystemCallFilter=@system-service", "SystemCallArchitectures=native", "UMask=0027",
};

TEST_F(UnitFolderTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  kxtest::LogCapture log;
  // The test's folder belongs to root: root runs the service only when named.
  EXPECT_FALSE(zelk::serviceInstall(1, L"Korvex Server", L"Korvex Server", L"/opt/korvex/KorvexSvr -service", nullptr,
                                    nullptr));
  // A refused install must leave nothing behind, not even a partly written unit.
  EXPECT_TRUE(entries(m_units.path()).empty());
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find(L"belongs to root"), std::string::npos) << zelk::toUtf8(log.errors()[0]);
  ASSERT_TRUE(zelk::serviceInstall(1, L"Korvex Server", L"Korvex Server", L"/opt/korvex/KorvexSvr -service", L"root",
                                   nullptr));
  EXPECT_NE(zelk::toUtf8(log.texts(zelk::LogLevel::Warning).at(0)).find("runs as root"), std::string::npos);
  ASSERT_EQ(entries(m_units.path()), std::vector<std::string>{"Korvex_Server.service"});
  const auto unit = lines(slurp(m_units.file("Korvex_Server.service")));
  // The working and writable folders come from where the running executable lies, here the test
  // binary, and not from the /opt path in the command line.
  const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
  std::vector<std::string> expected = {std::string("Description=Korvex Server"), std::string("Type=notify"),
                                       std::string("ExecStart=/opt/korvex/KorvexSvr -service"),
                                       "WorkingDirectory=" + folder, std::string("Restart=on-failure"),
                                       std::string("[Install]"), std::string("WantedBy=multi-user.target"),
                                       std::string("After=network-online.target"),
                                       std::string("Wants=network-online.target"), "ReadWritePaths=" + folder,
                                       std::string("User=root"), std::string("Group=root")};
  expected.insert(expected.end(), std::begin(kLockdown), std::end(kLockdown));
  // Looks for each entry as a complete line anywhere in the unit, so the order of the keys is free
  // and is not checked here.
  for (const std::string& e : expected) EXPECT_NE(std::find(unit.begin(), unit.end(), e), unit.end()) << e;

  // A second install never replaces a unit that is there.
  EXPECT_FALSE(zelk::serviceInstall(1, L"Korvex Server", L"Other", L"/bin/false", L"root", nullptr));
  // The second call asked for the description "Other", so finding the old description shows that
  // the file was left as it was.
  EXPECT_NE(slurp(m_units.file("Korvex_Server.service")).find("Description=Korvex Server"), std::string::npos);

  EXPECT_TRUE(zelk::serviceRemove(L"Korvex Server"));
  EXPECT_TRUE(entries(m_units.path()).empty());
  // Removing a unit that is no longer there is reported as a failure, not as a success with
  // nothing to do.
  EXPECT_FALSE(zelk::serviceRemove(L"Korvex Server"));
}

// The name goes into both the file name and the Description line. A slash could lead out of the
// folder, and the line break could start a directive of its own, so the test looks at the file
// name and then at how each line of the unit begins.
TEST_F(UnitFolderTest, HostileNameStaysInsideTheUnitFolderAndOneLine) {
  const zelk::String hostile = L"a b;rm -rf /\nExecStartPre=/bin/rm -rf /";
  ASSERT_TRUE(zelk::serviceInstall(1, hostile, hostile, L"/opt/k/KorvexSvr -service", L"root", nullptr));
  const auto names = entries(m_units.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], zelk::unitNameFor(hostile) + ".service");
  EXPECT_EQ(names[0].find('/'), std::string::npos);
  const auto unit = lines(slurp(m_units.file(names[0])));
  // rfind with position 0 tests only the start of the line: the text ExecStartPre may appear
  // inside the description, but must not begin a line.
  for (const auto& l : unit) EXPECT_NE(l.rfind("ExecStartPre", 0), 0u) << l;
  EXPECT_EQ(std::count_if(unit.begin(), unit.end(), [](const std::string& l) { return l.rfind("ExecStart=", 0) == 0; }),
            1);
  EXPECT_TRUE(zelk::serviceRemove(hostile));
  EXPECT_TRUE(entries(m_units.path()).empty());
}

// Unlike a name, a command line with a line break is not altered to fit. The install is refused
// and no unit is written.
TEST_F(UnitFolderTest, CommandLineWithLineBreakIsRefused) {
  EXPECT_FALSE(zelk::serviceInstall(1, L"k", L"k", L"/opt/k -service\nExecStartPre=/bin/true", L"root", nullptr));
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
    // The flag is static, so it outlives the fixture and has to be cleared before each run.
    s_ran = false;
  }
  void TearDown() override {
    if (m_fd >= 0) ::close(m_fd);
    unsetenv("NOTIFY_SOCKET");
    // The event registered by a test is a local variable and is already destroyed here, so the
    // pointer to it must be dropped.
    zelk::setShutdownEvent(nullptr);
  }
  // Binds m_fd as the service manager's end and publishes the address. A leading @ means an
  // abstract name: the first byte becomes zero and the length must be exact, because further zero
  // bytes would belong to the name. "@korvex-notify-123" thus counts 18 bytes, while a file path
  // counts one more for its terminator. The address must not be empty and must fit sun_path.
  void bindTo(const std::string& address) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.data(), address.size());
    if (address[0] == '@') a.sun_path[0] = '\0';
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '@' ? 0 : 1));
    ASSERT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len), 0) << strerror(errno);
    setenv("NOTIFY_SOCKET", address.c_str(), 1);
  }
  // Each call takes one datagram, so one call returns one message. A time-out or error gives an
  // empty string, which then fails the comparison in the test.
  std::string receive() {
    char buf[256];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // serviceInitialize() takes a plain function pointer, which is why this is static and reports
  // through s_ran instead of a member of the object.
  static void routine() {
    s_ran = true;
    zelk::serviceReady();
  }

  kxtest::TempDir m_dir{"korvex_notify"};
  int m_fd = -1;
  static inline bool s_ran = false;
};

TEST_F(NotifyTest, ReadyBeforeTheRoutineStoppingAfterIt) {
  // Both forms of address are tried. The process id in the abstract name keeps test runs going on
  // at the same time from claiming the same one.
  for (std::string address : {m_dir.file("notify").string(), std::string("@korvex-notify-") + std::to_string(getpid())}) {
    SCOPED_TRACE(address);
    ::close(m_fd);
    // A socket can be bound only once, so each address needs a new one, with its time-out set
    // again.
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bindTo(address);
    s_ran = false;
    zelk::Event event;
    zelk::setShutdownEvent(&event);
    EXPECT_NE(zelk::serviceInitialize(L"Korvex Server", &NotifyTest::routine), 0);
    EXPECT_TRUE(s_ran);
    // The messages wait in the socket's queue, so they can be read in sending order after
    // serviceInitialize() has returned.
    EXPECT_EQ(receive(), "STATUS=starting");
    EXPECT_EQ(receive(), "READY=1");  // sent by the routine, as the network system does once it listens
    EXPECT_EQ(receive(), "STOPPING=1");
    EXPECT_TRUE(event.isSet());  // the service run's waiter is released
  }
}

TEST_F(NotifyTest, UnreachableServiceManagerMeansNoRun) {
  // No socket is bound at this path, so the first notification cannot be delivered. The run must
  // then be given up before the routine is called.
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
    // The skip returns from this SetUp only and leaves m_home empty. TearDown, and the SetUp of a
    // derived fixture, must therefore test m_home before they use it.
    if (!fs::exists(built)) GTEST_SKIP() << "KorvexSvr is not built";
    m_home.emplace("korvex_home");
    m_exe = m_home->file("KorvexSvr");
    fs::copy_file(built, m_exe);
    // The database connections live until the process ends, by design; a
    // sanitizer build would otherwise report them and change the exit code.
    const char* old = std::getenv("LSAN_OPTIONS");
    m_hadLsan = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old) m_oldLsan = old;
    // The suppression file is added after options that are already set, separated by a colon, so
    // both stay in force for the spawned server.
    setenv("LSAN_OPTIONS", ((old ? std::string(old) + ":" : std::string()) + "suppressions=" KORVEX_SOURCE_DIR "/tests/lsan.supp").c_str(), 1);
  }
  void TearDown() override {
    // Still positive only when a test ended without stopping its server. The process is killed and
    // reaped before the folder it writes to is removed.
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
  // The temporary stream is closed at the end of the statement, so the complete file is on disk
  // before a server is spawned. An earlier ini is replaced as a whole.
  void writeIni(const std::string& text) { std::ofstream(m_home->file("KorvexSvr.ini")) << text; }

  // Starts the copied server without waiting for it; the caller has to reap the process. Both
  // output files are truncated at each start, so they hold the text of the latest run only, and a
  // test must read them before it spawns again.
  pid_t spawn(const std::vector<std::string>& args) {
    // argv needs writable strings. The pointers lead into this copy, which must stay alive and
    // unchanged until posix_spawn returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(m_exe.c_str())};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_home->file("stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_home->file("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, m_exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Exit code, or -1 when it did not end normally.
  int run(const std::vector<std::string>& args) {
    // Blocks without a time limit, so it suits only command lines that end by themselves. A server
    // that keeps running is started with spawn() and kept in m_pid instead, where TearDown can
    // find it.
    pid_t pid = spawn(args);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // An ini that has the server listen on a free loopback port; the port goes to port.
  void listenOnFreePort(uint16_t& port) {
    port = kxtest::freePort();
    writeIni("[Korvex Server]\nIP=127.0.0.1\nPort=" + std::to_string(port) + "\n");
  }
  // Waits until the server accepts connections (readiness, not speed: up to a minute).
  void waitListening(uint16_t port) {
    // 600 rounds of 100 ms make the minute. Each round also looks for an early exit, so a server
    // that fails at start is reported at once, with its error output.
    for (int i = 0; i < 600; ++i) {
      if (kxtest::acceptsConnections(port)) return;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The process is reaped now and its id may be reused, so TearDown must not signal it.
        m_pid = -1;
        // FAIL returns from this helper only. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
        // that the test itself stops too.
        FAIL() << "the server ended before listening:\n" << slurp(m_home->file("stderr.txt"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the server did not listen:\n" << slurp(m_home->file("stderr.txt"));
  }
  // Sends sig and returns the exit code (-1 when it did not end normally).
  int stopWith(int sig) {
    EXPECT_EQ(::kill(m_pid, sig), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(m_pid, &status, 0), m_pid);
    // Marks the process as reaped, which keeps TearDown from killing an id that may belong to
    // another process by now.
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
  // If even this minimal unit is rejected, a bad result would say nothing about the real one, so
  // no verdict is given.
  const bool works = std::system(("systemd-analyze verify " + probe.string() + " >/dev/null 2>&1").c_str()) == 0;
  fs::remove(probe);
  if (!works) return std::nullopt;
  const fs::path out = unit.parent_path() / "verify.out";
  const int rc = std::system(("systemd-analyze verify " + unit.string() + " >" + out.string() + " 2>&1").c_str());
  std::string text = slurp(out);
  // The output file lies in the unit folder, where the tests compare the exact list of entries, so
  // it must be gone before the return.
  fs::remove(out);
  // An empty text means that the unit passed. A failure without output becomes "failed", so it
  // cannot be taken for a pass.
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
      {"default name without ini, root named", nullptr, {"-install", "--user", "root"}, {"-uninstall"},
       "Korvex_Server.service", "Korvex Server", "root", "root"},
      {"name from the ini", "[Setting]\nServerName=Korvex Nord\n", {"-install", "--user", "daemon"}, {"-uninstall"},
       "Korvex_Nord.service", "Korvex Nord", "daemon", "daemon"},
      {"name from the command line, -C after it", "[Setting]\nServerName=Korvex Nord\n",
       {"-install", "Zweit", "--user", "daemon", "-C", "HOME"}, {"-C", "HOME", "-uninstall", "Zweit"}, "Zweit.service",
       "Zweit", "daemon", "daemon"},
  };
  // HOME in the tables stands for the temporary server folder and is replaced just before each
  // run.
  auto withHome = [&](std::vector<std::string> args) {
    for (std::string& a : args)
      if (a == "HOME") a = m_home->path().string();
    return args;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ini of the previous case would otherwise still supply its ServerName to a case that
    // expects another name.
    fs::remove(m_home->file("KorvexSvr.ini"));
    if (c.ini) writeIni(c.ini);
    ASSERT_EQ(run(withHome(c.install)), 0) << slurp(m_home->file("stderr.txt"));
    ASSERT_EQ(entries(m_units.path()), std::vector<std::string>{c.unit});
    const auto unit = lines(slurp(m_units.file(c.unit)));
    const std::string home = m_home->path().string();
    // The unit names the server folder with -C even when the install command did not, so the
    // service does not depend on how it was installed.
    std::vector<std::string> expected = {std::string("Description=") + c.description,
                                         "ExecStart=" + m_exe.string() + " -C " + home + " -service",
                                         "WorkingDirectory=" + home, "ReadWritePaths=" + home,
                                         std::string("User=") + c.user, std::string("Group=") + c.group,
                                         std::string("After=network-online.target"),
                                         std::string("Wants=network-online.target")};
    expected.insert(expected.end(), std::begin(kLockdown), std::end(kLockdown));
    for (const std::string& e : expected) EXPECT_NE(std::find(unit.begin(), unit.end(), e), unit.end()) << e;
    const std::string said = slurp(m_home->file("stderr.txt"));
    // Compares two truth values: the warning must appear when the user is root and must be absent
    // when it is daemon.
    EXPECT_EQ(said.find("runs as root") != std::string::npos, std::string(c.user) == "root") << said;
    // The folder lies under /tmp, which the unit's private /tmp hides.
    EXPECT_NE(said.find("PrivateTmp=yes"), std::string::npos) << said;
    // The verdict is checked only where systemd-analyze works. Elsewhere the line comparisons
    // above have to suffice.
    if (std::optional<std::string> verdict = systemdVerify(m_units.file(c.unit))) EXPECT_EQ(*verdict, "") << c.unit;
    ASSERT_EQ(run(withHome(c.uninstall)), 0);
    EXPECT_TRUE(entries(m_units.path()).empty());
  }
  // Failures report failure: systemd's Restart=on-failure and scripts rely on it.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"-uninstall", "never-installed"}, "does not exist"},
      {{"-install", "x", "--user", "no-such-user-korvex"}, "there is no user"},
      {{"-install", "x", "--user", "nobody"}, "overflow user"},
      {{"-install", "x"}, "belongs to root"},  // the folder's owner, root, runs it only when named
  };
  for (const auto& [args, why] : refused) {
    SCOPED_TRACE(args.back());
    // Exit code 2 is for a command that was understood but could not be carried out. A command
    // line that is not understood gives 64, as a later test shows.
    EXPECT_EQ(run(args), 2);
    EXPECT_NE(slurp(m_home->file("stderr.txt")).find(why), std::string::npos) << slurp(m_home->file("stderr.txt"));
  }
  EXPECT_TRUE(entries(m_units.path()).empty());
}

// systemd's own exposure score of the unit -install writes, where this
// systemd can rate a unit file (--offline, systemd 250 and later);
// nullopt where it cannot.
std::optional<double> exposureOf(const fs::path& unit) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) return std::nullopt;
  const fs::path out = unit.parent_path() / "security.out";
  const int rc = std::system(("systemd-analyze security --offline=yes " + unit.string() + " >" + out.string() +
                              " 2>&1").c_str());
  const std::string text = slurp(out);
  fs::remove(out);
  const size_t at = text.find("Overall exposure level for ");
  // A systemd that does not know --offline exits with an error, which counts as no rating and not
  // as a bad one.
  if (rc != 0 || at == std::string::npos) return std::nullopt;
  const size_t colon = text.find(": ", at);
  // The score follows the first colon and space after the heading. In a line ending in ".service:
  // 2.1 OK", stod reads 2.1 and stops at the space.
  return colon == std::string::npos ? std::nullopt : std::optional<double>(std::stod(text.substr(colon + 2)));
}

TEST_F(ProgramTest, TheUnitIsLockedDown) {
  ASSERT_EQ(run({"-install", "korvex", "--user", "daemon"}), 0) << slurp(m_home->file("stderr.txt"));
  const fs::path unit = m_units.file("korvex.service");
  if (std::optional<double> exposure = exposureOf(unit)) {
    // A lower score means less exposure, so 2.5 is an upper bound. Removing a lockdown key can
    // raise the score past it.
    EXPECT_LE(*exposure, 2.5) << slurp(unit);
  } else {
    // No systemd that rates unit files here: each key the score rests on.
    const auto keys = lines(slurp(unit));
    for (const char* key : kLockdown) EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  EXPECT_EQ(run({"-uninstall", "korvex"}), 0);
}

TEST_F(ProgramTest, CommandLinesThatAreNotModesAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* out;  // on standard output
    const char* err;  // on standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: KorvexSvr [-C FOLDER] [MODE]", ""},
      {{"-h"}, 0, "-install [NAME] [--user USER]", ""},
      {{"--version"}, 0, "KorvexSvr 1.0.0-", ""},
      {{"-version"}, 0, "KorvexSvr 1.0.0-", ""},
      {{"--bogus"}, 64, "", "unknown argument \"--bogus\""},
      {{"-Install"}, 64, "", "usage: KorvexSvr"},
      {{"/install"}, 64, "", "usage: KorvexSvr"},
      {{"-service", "extra"}, 64, "", "unexpected argument \"extra\" after -service"},
      {{"-check", "-C"}, 64, "", "-C needs the server folder"},
      {{"-C", ".", "-C", "."}, 64, "", "-C is given twice"},
      {{"-install", "x", "--user"}, 64, "", "--user needs a user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // run() waits for the process to end, so a command line wrongly accepted as a server start
    // would block here and not fail quickly.
    EXPECT_EQ(run(c.args), c.exit);
    EXPECT_NE(slurp(m_home->file("stdout.txt")).find(c.out), std::string::npos) << slurp(m_home->file("stdout.txt"));
    EXPECT_NE(slurp(m_home->file("stderr.txt")).find(c.err), std::string::npos) << slurp(m_home->file("stderr.txt"));
    // None of them started a server or wrote a unit.
    EXPECT_FALSE(fs::exists(m_home->file("logs")));
  }
  EXPECT_TRUE(entries(m_units.path()).empty());
}

TEST_F(ProgramTest, NoArgumentRunsTheServerUntilInterrupted) {
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(listenOnFreePort(port));
  m_pid = spawn({});
  ASSERT_NO_FATAL_FAILURE(waitListening(port));
  EXPECT_EQ(stopWith(SIGINT), 0) << slurp(m_home->file("stderr.txt"));
  EXPECT_TRUE(entries(m_units.path()).empty());
  // The logs folder shows that the server really ran from its own folder. The refused command
  // lines in the test before leave none.
  EXPECT_TRUE(fs::is_directory(m_home->file("logs")));
}

// The notification socket of a service manager, bound in the test's
// folder and named in NOTIFY_SOCKET for the programs it starts.
class NotifySocket {
 public:
  // Must be constructed before the server is spawned, since the child takes NOTIFY_SOCKET from the
  // environment at that moment. The path has to fit sun_path together with its terminating zero.
  // The destructor closes the socket but leaves its file in place, so a second object needs
  // another path.
  explicit NotifySocket(const std::string& path) : m_path(path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval tv{60, 0};  // a lost datagram fails the test instead of hanging it
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::memcpy(u.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    ::close(m_fd);
    unsetenv("NOTIFY_SOCKET");
  }
  // The next message; empty when none comes within the time-out.
  std::string receive() {
    char buf[256];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    std::string m = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    // Status lines are remembered even when receiveUntil() passes over them, so a test can look
    // through them after the run.
    if (m.rfind("STATUS=", 0) == 0) m_statuses.push_back(m);
    return m;
  }
  // The messages up to and with the first that is `wanted`, STATUS= lines
  // skipped; false when it does not come.
  bool receiveUntil(const std::string& wanted) {
    // Messages before the wanted one are consumed and cannot be waited for later, so calls must
    // follow the sending order. The time-out applies to each message, not to the whole wait.
    for (std::string m = receive(); !m.empty(); m = receive())
      if (m == wanted) return true;
    return false;
  }
  // Waits at most this long for each message from now on.
  void patience(int seconds) {
    timeval tv{seconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  const std::vector<std::string>& statuses() const { return m_statuses; }

 private:
  std::string m_path;
  int m_fd = -1;
  std::vector<std::string> m_statuses;
};

TEST_F(ProgramTest, ServiceRunTellsSystemdAndStopsOnSigterm) {
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(listenOnFreePort(port));
  // Bound before the spawn, or the server's first message would have nowhere to go. It is optional
  // so that it can be closed before the test ends.
  std::optional<NotifySocket> notify(std::in_place, m_home->file("notify").string());
  m_pid = spawn({"-service"});
  EXPECT_EQ(notify->receive(), "STATUS=starting");
  EXPECT_TRUE(notify->receiveUntil("READY=1"));  // only once the port listens
  ASSERT_NO_FATAL_FAILURE(waitListening(port));
  EXPECT_EQ(stopWith(SIGTERM), 0) << slurp(m_home->file("stderr.txt"));
  // The server has exited by now, but its last datagrams are still queued in this socket. Reading
  // up to STOPPING=1 also collects the status lines checked next.
  EXPECT_TRUE(notify->receiveUntil("STOPPING=1"));
  // No Data Link files here: systemctl status says the databases are down.
  const std::vector<std::string> statuses = notify->statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "STATUS=serving; both databases are down, queries fail"),
            statuses.end());
  notify.reset();
  // As a service the lines go to the daily file only: the journal would hold a second copy.
  EXPECT_EQ(slurp(m_home->file("stderr.txt")).find("starting as a service"), std::string::npos);
  std::string daily;
  // All files in the folder are joined, so the test need not know the daily file's name and still
  // works when the date changes during the run.
  for (const auto& e : fs::directory_iterator(m_home->file("logs"))) daily += slurp(e.path());
  EXPECT_NE(daily.find("starting as a service"), std::string::npos);
}

TEST_F(ProgramTest, AServiceThatCannotTellSystemdFailsWithOne) {
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(listenOnFreePort(port));
  // NOTIFY_SOCKET pointing nowhere: systemd cannot be told, so the unit never served.
  setenv("NOTIFY_SOCKET", m_home->file("nobody-listens").c_str(), 1);
  const int exit = run({"-service"});
  // Removed before the checks, so the setting cannot reach a later test whatever their result.
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(exit, 1);
  std::string daily;
  for (const auto& e : fs::directory_iterator(m_home->file("logs"))) daily += slurp(e.path());
  EXPECT_NE(daily.find("could not report to systemd"), std::string::npos) << daily;
  EXPECT_EQ(daily.find("启动中央控制服务器网络端口"), std::string::npos) << "it never listened:\n" << daily;
}

TEST_F(ProgramTest, WithAMetricsListenerReadyComesOnlyOnceItIsUp) {
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(listenOnFreePort(port));
  const uint16_t metrics = kxtest::freePort();
  // Replaces the ini that listenOnFreePort() wrote, keeping its port and adding the metrics
  // listener.
  writeIni("[Korvex Server]\nIP=127.0.0.1\nPort=" + std::to_string(port) + "\n[Metrics]\nListen=127.0.0.1:" +
           std::to_string(metrics) + "\n");
  {
    NotifySocket notify(m_home->file("notify").string());
    m_pid = spawn({"-service"});
    ASSERT_TRUE(notify.receiveUntil("READY=1"));
    // Told ready, both listeners answer at once.
    EXPECT_EQ(kxtest::httpRequest(metrics, "/healthz").status, 200);
    EXPECT_TRUE(kxtest::acceptsConnections(port));
    EXPECT_EQ(stopWith(SIGTERM), 0);
  }
  // A metrics port that cannot be listened on: the service fails and never says READY.
  {
    // The first server has ended, so its metrics port can be taken here, which makes the next
    // server's attempt to listen on it fail.
    kxtest::PortHolder holder(metrics);
    // The first socket's file still exists after its close, and binding to the same path again
    // would fail, hence notify2.
    NotifySocket notify(m_home->file("notify2").string());
    // The process has already ended when the messages are read, and the loop below stops only at a
    // time-out. The default would make that last wait a full minute.
    notify.patience(2);
    EXPECT_EQ(run({"-service"}), 1);
    for (std::string m = notify.receive(); !m.empty(); m = notify.receive()) EXPECT_NE(m, "READY=1");
  }
  std::string daily;
  for (const auto& e : fs::directory_iterator(m_home->file("logs"))) daily += slurp(e.path());
  EXPECT_NE(daily.find("cannot listen for /healthz, /readyz and /metrics"), std::string::npos) << daily;
}

TEST_F(ProgramTest, TheServerFolderCanBeGiven) {
  // The binary in one folder, the ini, data files and logs/ in another.
  kxtest::TempDir folder("korvex_folder");
  uint16_t a = 0;
  ASSERT_NO_FATAL_FAILURE(listenOnFreePort(a));
  // The ini is moved, not copied, so the server can learn its port only from the folder given with
  // -C.
  fs::rename(m_home->file("KorvexSvr.ini"), folder.file("KorvexSvr.ini"));
  m_pid = spawn({"-C", folder.path().string()});
  ASSERT_NO_FATAL_FAILURE(waitListening(a));
  EXPECT_EQ(stopWith(SIGTERM), 0);
  EXPECT_TRUE(fs::is_directory(folder.file("logs")));
  EXPECT_FALSE(fs::exists(m_home->file("logs")));
  // A folder that does not exist is treated like a wrong command line, and no server is started.
  EXPECT_EQ(run({"-C", folder.file("nothing-here").string()}), 64);
}

class CheckTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The base fixture's skip does not stop this function. Without the built server there is
    // nothing to prepare.
    if (!m_home) return;
    // The server folder is another than the executable's, given after the mode.
    for (const char* name :
         {"Korvex.udl", "Korvex_office.udl", "QueryCondition.xml", "QueryCurrentVersion.xml", "AsyData.xml"})
      fs::copy_file(fs::path(KORVEX_SOURCE_DIR) / "tools/serverfolder" / name, m_folder.file(name));
    // Empty files are empty SQLite databases.
    std::ofstream(m_folder.file("statistics.db"));
    std::ofstream(m_folder.file("office.db"));
    // The check fails a Data Link file that others can read, and the copies' mode would otherwise
    // depend on the source tree.
    for (const char* udl : {"Korvex.udl", "Korvex_office.udl"})
      fs::permissions(m_folder.file(udl), fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string baseIni() const {
    return "[Korvex Server]\nIP=127.0.0.1\nPort=" + std::to_string(m_port) + "\n[Metrics]\nListen=127.0.0.1:" +
           std::to_string(m_metrics) + "\n";
  }
  // Exit code and standard output of KorvexSvr -check -C <folder> with this ini.
  std::pair<int, std::string> check(const std::string& ini) {
    // Each call overwrites the ini, so nothing carries over from an earlier check in the same
    // test.
    std::ofstream(m_folder.file("KorvexSvr.ini")) << ini;
    const int exit = run({"-check", "-C", m_folder.path().string()});
    return {exit, slurp(m_home->file("stdout.txt"))};
  }

  kxtest::TempDir m_folder{"korvex_checked"};
  const uint16_t m_port = kxtest::freePort();
  const uint16_t m_metrics = kxtest::freePort();
};

TEST_F(CheckTest, AGoodInstallationPasses) {
  auto [exit, text] = check(baseIni());
  EXPECT_EQ(exit, 0) << text << slurp(m_home->file("stderr.txt"));
  for (const std::string part :
       {"Server folder: " + m_folder.path().string(), "[Korvex Server] Port = " + std::to_string(m_port) + "  (file)",
        std::string("[Database] ReattemptTime = 60000  (default)"), std::string("[Metrics] Listen = 127.0.0.1:"),
        std::string("statistics database: "), std::string("opens and answers SELECT 1"),
        std::string("QueryCondition.xml parses"), "tool port 127.0.0.1:" + std::to_string(m_port) + " is free",
        "metrics port 127.0.0.1:" + std::to_string(m_metrics) + " is free", std::string("logs is writable"),
        std::string("all checks passed")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST_F(CheckTest, WhatTheServerOnlyWarnsAboutFailsTheCheckWithItsLine) {
  struct Case {
    const char* name;
    std::string extra;  // lines after the base ini (which has 5 lines)
    std::string expected;
  };
  const Case cases[] = {
      {"a number with letters", "[Setting]\nLogKeepDays=thirty\n", "FAIL  KorvexSvr.ini line 7: LogKeepDays=thirty reads as 0"},
      {"a time with letters", "[Database]\nReattemptTime=6e4\n", "FAIL  KorvexSvr.ini line 7: ReattemptTime=6e4 reads as 6"},
      {"an unknown key", "[Database]\nBogus=1\n", "FAIL  KorvexSvr.ini line 7: unknown key Bogus in section [Database]"},
      {"an unknown section", "[Elsewhere]\nX=1\n", "FAIL  KorvexSvr.ini line 6: unknown section [Elsewhere]"},
      {"a line without =", "[Setting]\nLogKeepDays 30\n",
       "FAIL  KorvexSvr.ini line 7: \"LogKeepDays 30\" is neither a [section] nor key=value: not read"},
      {"a second section of a name", "[Korvex Server]\nPort=1\n",
       "FAIL  KorvexSvr.ini line 6: a second section [Korvex Server]: not read (the first of a name counts)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [exit, text] = check(baseIni() + c.extra);
    EXPECT_EQ(exit, 3) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // The count shows that the added lines cause exactly one failure and that the base ini adds
    // none of its own.
    EXPECT_NE(text.find("1 check(s) failed"), std::string::npos) << text;
  }
  // This ini replaces the base one altogether. A bare port number is not accepted, because Listen
  // needs the host as well.
  auto [exit, text] = check("[Metrics]\nListen=9108\n");
  EXPECT_EQ(exit, 3) << text;
  EXPECT_NE(text.find("FAIL  [Metrics] Listen: \"9108\" is not host:port"), std::string::npos) << text;
  // The server itself reads them leniently and starts, with warnings.
  std::ofstream(m_folder.file("KorvexSvr.ini")) << baseIni() << "[Setting]\nLogKeepDays 30\nLogKeepDays=thirty\n";
  // The same kinds of mistake do not stop a real start: the server comes up on its port, exits
  // cleanly and leaves its warnings in the error output.
  m_pid = spawn({"-C", m_folder.path().string()});
  ASSERT_NO_FATAL_FAILURE(waitListening(m_port));
  EXPECT_EQ(stopWith(SIGTERM), 0);
  const std::string said = slurp(m_home->file("stderr.txt"));
  EXPECT_NE(said.find("[warning] KorvexSvr.ini line 8: LogKeepDays=thirty reads as 0"), std::string::npos) << said;
  EXPECT_NE(said.find("[warning] KorvexSvr.ini line 7: \"LogKeepDays 30\" is neither"), std::string::npos) << said;
}

TEST_F(CheckTest, PortsInUseAndReadableDataLinksFail) {
  {
    // The holders live only in this block, so both ports are free again for the second check,
    // where the file mode is the one thing wrong.
    kxtest::PortHolder tool(m_port), metrics(m_metrics);
    auto [exit, text] = check(baseIni());
    EXPECT_EQ(exit, 3) << text;
    for (const std::string part : {"FAIL  tool port 127.0.0.1:" + std::to_string(m_port) + " cannot be bound",
                                   "FAIL  metrics port 127.0.0.1:" + std::to_string(m_metrics) + " cannot be bound",
                                   std::string("2 check(s) failed")})
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Read and write for the owner plus read for group and others is mode 0644, as the expected
  // message says.
  fs::permissions(m_folder.file("Korvex.udl"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                   fs::perms::others_read);
  auto [exit, text] = check(baseIni());
  EXPECT_EQ(exit, 3) << text;
  EXPECT_NE(text.find("FAIL  statistics Data Link file " + m_folder.file("Korvex.udl").string() +
                      " can be read by others (mode 0644): chmod 0600"),
            std::string::npos)
      << text;
}

TEST_F(CheckTest, BrokenFilesFail) {
  fs::remove(m_folder.file("Korvex_office.udl"));
  std::ofstream(m_folder.file("AsyData.xml")) << "<AsyData><unclosed>";
  auto [exit, text] = check(baseIni());
  EXPECT_EQ(exit, 3) << text;
  for (const char* part : {"Korvex_office.udl does not exist", "AsyData.xml does not parse", "check(s) failed"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // The port keeps only its low 16 bits, and 99999 - 65536 = 34463. The check reports the changed
  // value instead of quietly using another port.
  EXPECT_NE(check("[Korvex Server]\nIP=127.0.0.1\nPort=99999\n").second.find("Port=99999 reads as 34463"),
            std::string::npos);
}

}  // namespace
