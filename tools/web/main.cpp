// korvex-web: the staff console. Serves the page and forwards its requests to
// KorvexSvr, one connection per browser session. Settings: korvex-web.ini
// beside the executable (or in the folder of -C), section "Korvex Web".
// Stops on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "framework/ini_file.h"
#include "framework/zelk_service.h"
#include "tools/web/gateway.h"
#include "tools/web/static_files.h"
#include "tools/web/web_log.h"

namespace {

constexpr const char* kVersion = "korvex-web 1.1";
// The process's exit codes, which scripts and the service manager see. Settings that cannot be
// read also end with 2 outside -check, the same number as a failed install.
constexpr int kExitCannotServe = 1;
constexpr int kExitInstall = 2;
constexpr int kExitCheck = 3;
constexpr int kExitUsage = 64;

const char* kUsage =
    "usage: korvex-web [-C FOLDER] [MODE]\n"
    "  (no mode)                 serve the console until SIGINT or SIGTERM\n"
    "  -service                  serve as a systemd unit (Type=notify)\n"
    "  -install [NAME] [--user USER]   write and enable the unit NAME.service (default korvex-web)\n"
    "  -uninstall [NAME]         disable and remove the unit\n"
    "  -check                    check the settings, files and the server's address, then exit (3 on a problem)\n"
    "  -C FOLDER                 the folder of korvex-web.ini and logs/ (default: the executable's)\n"
    "  --help, -h                this text\n"
    "  --version                 the version\n";

// Returns the exit code rather than exiting, so main can write "return usage(...)" at each bad
// argument. The text goes to stderr, while --help prints it to stdout.
int usage(const std::string& why) {
  std::cerr << "korvex-web: " << why << "\n" << kUsage;
  return kExitUsage;
}

// Every idle browser connection is a descriptor: the soft limit goes up to the hard one.
void raiseDescriptorLimit() {
  rlimit r{};
  // Raises the soft limit only when it lies below the hard one. A failure of either call is
  // ignored and the process goes on with the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Sets the log up in two steps: options first, then the folder. Without -service a person is at
// the terminal, so stderr is always on; as a service the setting decides.
void openLog(const kx::web::WebSettings& s, bool service) {
  zelk::LogSettings log;
  log.keepDays = s.m_iLogKeepDays;
  log.toStderr = service ? s.m_bLogToStderr : true;
  log.fileName = "korvex-web";
  zelk::Log::configure(log);
  const std::string folder = std::filesystem::path(IniPath()).parent_path().string() + "/logs";
  // EEXIST is the normal case from the second start on. On another error the log folder is never
  // set, but the program goes on after the warning.
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    kx::web::logWarning(L"log folder %s cannot be created: %s", folder, std::string(std::strerror(errno)));
    return;
  }
  zelk::Log::setFolder(folder);
}

// Runs every check even after one has failed, so a single run lists all problems. Each failure
// goes through fail, which clears ok, and ok alone decides the exit code.
int check(const kx::web::WebSettings& s) {
  bool ok = true;
  auto fail = [&ok](const std::string& what) {
    std::cout << "FAILED: " << what << "\n";
    ok = false;
  };
  std::cout << "settings " << IniPath() << "\n";
  // Handed to describeWebSettings in the loop head below, so the settings must be listed before
  // the unknown keys are gone through.
  std::vector<std::string> unknown;
  for (const std::string& line : kx::web::describeWebSettings(s, unknown)) std::cout << "  " << line << "\n";
  for (const std::string& key : unknown) fail("unknown setting " + key);
  kx::web::StaticFiles files;
  std::string error;
  if (files.load(s.m_strStaticDir, s.m_strChartDir, error))
    std::cout << "ok: " << files.count() << " page files\n";
  else
    fail(error);
  // The certificate is tried on a copy with port 0, so that a real port already in use is not
  // reported as a certificate problem. Without a certificate this trial is skipped.
  kx::web::WebSettings probe = s;
  probe.m_iPort = 0;  // the listener itself is tried on the real port below
  if (!s.m_strCertificate.empty()) {
    kx::web::Gateway tls(probe);
    if (!tls.start(error)) fail(error);
    else std::cout << "ok: certificate and key\n";
  }
  {
    kx::web::Gateway listener(s);
    if (!listener.start(error)) fail(error);
    else std::cout << "ok: listening on " << s.m_strListen << ":" << listener.port() << " is possible\n";
  }
  std::cout << (ok ? "all checks passed\n" : "some checks failed\n");
  return ok ? 0 : kExitCheck;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // -C FOLDER anywhere on the line.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "-C") continue;
    if (i + 1 >= args.size() || args[i + 1].empty()) return usage("-C needs a folder");
    std::error_code ec;
    if (!std::filesystem::is_directory(args[i + 1], ec)) return usage("the folder " + args[i + 1] + " is not a folder");
    zelk::setServerFolder(args[i + 1]);
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    break;
  }
  std::string mode = args.empty() ? "" : args[0];
  if (mode == "--help" || mode == "-h" || mode == "-help") {
    std::cout << kVersion << ": the staff console of the Korvex Server\n" << kUsage;
    return 0;
  }
  if (mode == "--version" || mode == "-version") {
    std::cout << kVersion << "\n";
    return 0;
  }
  if (!mode.empty() && mode != "-service" && mode != "-install" && mode != "-uninstall" && mode != "-check")
    return usage("unknown argument " + mode);
  if ((mode.empty() || mode == "-service" || mode == "-check") && args.size() > 1)
    return usage("unexpected argument " + args[1]);

  kx::web::WebSettings settings;
  std::string error;
  if (!kx::web::readWebSettings(settings, error)) {
    std::cerr << "korvex-web: " << error << std::endl;
    return mode == "-check" ? kExitCheck : 2;
  }
  if (mode == "-check") return check(settings);
  openLog(settings, mode == "-service");

  if (mode == "-install" || mode == "-uninstall") {
    std::string name = "korvex-web", user;
    bool named = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (mode == "-install" && args[i] == "--user") {
        if (i + 1 >= args.size()) return usage("--user needs a user name");
        user = args[++i];
      } else if (!named && args[i].rfind("-", 0) != 0) {
        name = args[i];
        named = true;
      } else {
        return usage("unexpected argument " + args[i]);
      }
    }
    const zelk::String wide = zelk::StringHelper::utf8ToWide(name);
    bool ok;
    if (mode == "-install") {
      const zelk::String command = zelk::execArgument(zelk::getAppName()) + L" -C " +
                                   zelk::execArgument(zelk::StringHelper::utf8ToWide(zelk::serverFolder())) +
                                   L" -service";
      const zelk::String wideUser = zelk::StringHelper::utf8ToWide(user);
      ok = zelk::serviceInstall(1, wide, L"Korvex staff console", command, user.empty() ? nullptr : wideUser.c_str(),
                                nullptr);
    } else {
      ok = zelk::serviceRemove(wide);
    }
    zelk::Log::flush();
    return ok ? 0 : kExitInstall;
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread started below inherits the mask
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  kx::web::Gateway gateway(settings);
  if (!gateway.start(error)) {
    kx::web::logError(L"korvex-web: %s", error);
    zelk::Log::flush();
    return kExitCannotServe;
  }
  std::string servers;
  for (const kx::web::ServerAddress& a : kx::web::serverList(settings)) servers += (servers.empty() ? "" : ", ") + a.text();
  kx::web::logMessage(L"%s: console on %s%s:%d/, server %s", std::string(kVersion),
                      std::string(settings.m_strCertificate.empty() ? "http://" : "https://"), settings.m_strListen,
                      static_cast<int>(gateway.port()), servers);
  zelk::Log::flush();
  if (mode == "-service") zelk::serviceReady();
  int sig = 0;
  sigwait(&stopSignals, &sig);
  kx::web::logMessage(L"korvex-web: stopping");
  gateway.stop();
  kx::web::logMessage(L"korvex-web: stopped");
  zelk::Log::flush();
  return 0;
}
