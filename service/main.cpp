// KorvexSvr: console run, systemd service run, installing and removing the
// service unit, or checking the settings, chosen by the first argument
// (service/command_line.h); "-C <folder>" anywhere names the server folder.
//
// Exit codes: 0 the server ran and stopped in order (or the command did its
// work); 1 the server could not serve (it could not listen or resolve its
// address, could not start, or as a service could not reach systemd); 2
// -install or -uninstall failed; 3 -check found a problem; 64 a bad command
// line.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "service/check.h"
#include "service/command_line.h"
#include "service/korvex_system.h"
#include "service/settings.h"

using zelk::ServiceSystem;

namespace {

// Wide copies of the arguments; _argv points into them for the process's life.
std::vector<std::wstring> g_args;
std::vector<wchar_t*> g_argv;
// Read once, before anything is built.
ServerSettings g_settings;

constexpr int kExitCannotServe = 1;
constexpr int kExitInstall = 2;
constexpr int kExitUsage = 64;
// The outcome of the run-system routine.
int g_runExit = 0;

// "1.0.0-Mon May 13 18:02:46 2019": the build instant in the form of ctime.
zelk::String buildVersion() {
  const char* stamp = __DATE__ " " __TIME__;
  std::tm t{};
  if (!strptime(stamp, "%b %d %Y %H:%M:%S", &t)) return zelk::String(L"1.0.0-") + zelk::StringHelper::utf8ToWide(stamp);
  std::time_t v = timegm(&t);
  gmtime_r(&v, &t);  // fills the weekday
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &t);
  return zelk::String(L"1.0.0-") + zelk::StringHelper::utf8ToWide(text);
}

// The only place that creates the application system; runs at most once.
void runSystem() {
  int expected = 0;
  if (!ServiceSystem::_serviceStart.compare_exchange_strong(expected, 1)) return;

  zelk::Handle_T<Korvex_System> system;
  try {
    system = zelk::Handle_T<Korvex_System>(new Korvex_System(g_settings));
  } catch (const std::exception& e) {
    zelk::Log::error(L"the application system could not be created: %s", zelk::StringHelper::utf8ToWide(e.what()));
  }
  g_runExit = system ? 0 : kExitCannotServe;
  if (system) {
    zelk::Handle_T<ServiceSystem> previous = system;
    {
      zelk::Mutex::Guard g(ServiceSystem::_mutex);
      ServiceSystem::_hSystem.swap(previous);
    }
    previous.reset();  // outside the lock: a destructor may ask for the system
    if (system->load()) {
      ServiceSystem::_launch_flag = 1;
      system->start();
      ServiceSystem::_launch_flag = 2;
      zelk::Log::message(L"%s shutting down", ServiceSystem::_systemName);
      system->unload();
      if (system->failed()) g_runExit = kExitCannotServe;
    } else {
      zelk::Log::error(L"%s could not start", ServiceSystem::_systemName);
      g_runExit = kExitCannotServe;
    }
    ServiceSystem::_launch_flag = 3;
    zelk::Handle_T<ServiceSystem> current;
    {
      zelk::Mutex::Guard g(ServiceSystem::_mutex);
      ServiceSystem::_hSystem.swap(current);
    }
    current.reset();
  }
  ServiceSystem::_launch_flag = 4;
  system.reset();
}

// Service run: a waiter thread turns the shutdown event into a shutdown
// request. systemd's SIGTERM reaches the loop through the signal handler;
// when the routine has returned, serviceInitialize reports the stop, which
// sets the event and ends the waiter.
void runService() {
  zelk::Event* event = new zelk::Event();
  zelk::setShutdownEvent(event);
  std::thread waiter;
  try {
    waiter = std::thread([event] {
      event->wait();
      ServiceSystem::shutdownSystem();
    });
  } catch (const std::system_error& e) {
    zelk::Log::error(L"the shutdown waiter could not be started: %s", zelk::StringHelper::utf8ToWide(e.what()));
  }
  if (!waiter.joinable() || !zelk::serviceInitialize(ServiceSystem::_systemName, runSystem)) {
    // Never served: systemd's Restart=on-failure and scripts must see it.
    g_runExit = kExitCannotServe;
    zelk::stopService();
    event->wait();
    ServiceSystem::shutdownSystem();
  }
  if (waiter.joinable()) waiter.join();
  // Both waits are over: the event is released once.
  zelk::setShutdownEvent(nullptr);
  delete event;
}

void openLogFolder() {
  std::string folder = zelk::serverFolder();
  if (folder.empty()) return;
  folder += "/logs";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    zelk::Log::warning(L"log folder %s cannot be created: %s", zelk::StringHelper::utf8ToWide(folder),
                       zelk::StringHelper::utf8ToWide(std::strerror(errno)));
    return;
  }
  zelk::Log::setFolder(folder);
}

}  // namespace

int main(int argc, char** argv) {
  zelk::handled_exception_filter();
  // SIGHUP (the terminal or session going away) stops the server in order too.
  for (int sig : {SIGABRT, SIGINT, SIGTERM, SIGHUP}) std::signal(sig, ServiceSystem::signal);
  // A tool that disconnects while its reply is written must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  // A reply's large buffers (its packed lists' chunks, its payload, its frame)
  // are mapped on their own and go back to the system as each is freed. The
  // default threshold rises to the largest block freed, after which they
  // would come from the heap, whose freed memory the process keeps.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  const std::vector<std::string> given(argv + 1, argv + argc);
  const CommandLine line = ParseCommandLine(given);
  if (line.mode == RunMode::Bad) {
    std::fprintf(stderr, "KorvexSvr: %s\n%s", line.error.c_str(), kUsage);
    return kExitUsage;
  }
  if (line.mode == RunMode::Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  ServiceSystem::_version = buildVersion();
  if (line.mode == RunMode::Version) {
    std::printf("KorvexSvr %s\n", zelk::toUtf8(ServiceSystem::_version).c_str());
    return 0;
  }
  // The server folder, for everything that follows.
  if (!line.folder.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(line.folder, ec)) {
      std::fprintf(stderr, "KorvexSvr: the server folder %s is not a folder\n", line.folder.c_str());
      return kExitUsage;
    }
    zelk::setServerFolder(line.folder);
  }

  std::vector<SettingRead> reads;
  std::vector<SettingNote> notes;
  g_settings = readServerSettings(&reads, &notes);
  ServiceSystem::_systemName = g_settings.serverName;
  // The program and its arguments, the server folder's taken out.
  g_args.push_back(zelk::StringHelper::utf8ToWide(argv[0]));
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "-C") ++i;
    else g_args.push_back(zelk::StringHelper::utf8ToWide(given[i]));
  }
  for (auto& a : g_args) g_argv.push_back(a.data());
  g_argv.push_back(nullptr);
  ServiceSystem::_argc = static_cast<int>(g_args.size());
  ServiceSystem::_argv = g_argv.data();

  zelk::LogSettings log = g_settings.log;
  // As a service the journal would hold a second copy of every line.
  if (line.mode == RunMode::Service) log.toStderr = g_settings.logToStderrAsService;
  zelk::Log::configure(log);
  openLogFolder();

  if (line.mode == RunMode::Check) return RunCheck(g_settings, reads, notes);
  for (const SettingNote& n : notes) zelk::Log::warning(L"%s", n.text);

  if (line.mode == RunMode::Install || line.mode == RunMode::Uninstall) {
    const zelk::String name = line.name.empty() ? ServiceSystem::_systemName : zelk::StringHelper::utf8ToWide(line.name);
    const zelk::String user = zelk::StringHelper::utf8ToWide(line.user);
    bool ok;
    if (line.mode == RunMode::Install) {
      // The unit passes the server folder, so the binary may live elsewhere.
      const zelk::String command = zelk::execArgument(zelk::getAppName()) + L" -C " +
                                   zelk::execArgument(zelk::StringHelper::utf8ToWide(zelk::serverFolder())) +
                                   L" -service";
      ok = zelk::serviceInstall(1, name, name, command, user.empty() ? nullptr : user.c_str(), nullptr);
    } else {
      ok = zelk::serviceRemove(name);
    }
    return ok ? 0 : kExitInstall;
  }
  if (line.mode == RunMode::Service) {
    zelk::Log::message(L"%s %s starting as a service", ServiceSystem::_systemName, ServiceSystem::_version);
    runService();
  } else {
    zelk::Log::message(L"%s %s starting", ServiceSystem::_systemName, ServiceSystem::_version);
    runSystem();
  }
  zelk::Log::message(L"%s stopped (exit code %d)", ServiceSystem::_systemName, g_runExit);
  zelk::Log::flush();  // an orderly stop loses no line
  return g_runExit;
}
