// KorvexSvr: console run, systemd service run, or installing and removing
// the service unit, chosen by the first argument.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "service/korvex_system.h"
#include "service/settings.h"

using zelk::ServiceSystem;

namespace {

// Wide copies of the arguments; _argv points into them for the process's life.
std::vector<std::wstring> g_args;
std::vector<wchar_t*> g_argv;
// Read once, before anything is built.
ServerSettings g_settings;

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
      system->unload();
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
  std::string folder = zelk::executableFolder();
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
  for (int sig : {SIGABRT, SIGINT, SIGTERM}) std::signal(sig, ServiceSystem::signal);
  // A tool that disconnects while its reply is written must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  g_settings = readServerSettings();
  ServiceSystem::_systemName = g_settings.serverName;
  ServiceSystem::_version = buildVersion();
  for (int i = 0; i < argc; ++i) g_args.push_back(zelk::StringHelper::utf8ToWide(argv[i]));
  for (auto& a : g_args) g_argv.push_back(a.data());
  g_argv.push_back(nullptr);
  ServiceSystem::_argc = argc;
  ServiceSystem::_argv = g_argv.data();
  openLogFolder();

  const std::wstring mode = argc > 1 ? g_args[1] : std::wstring();
  const zelk::String name = argc > 2 ? zelk::String(g_args[2]) : ServiceSystem::_systemName;
  if (mode == L"-install") {
    zelk::serviceInstall(1, name, name, zelk::execArgument(zelk::getAppName()) + L" -service", nullptr, nullptr);
  } else if (mode == L"-uninstall") {
    zelk::serviceRemove(name);
  } else if (mode == L"-service") {
    zelk::Log::message(L"%s %s starting as a service", ServiceSystem::_systemName, ServiceSystem::_version);
    runService();
  } else {
    zelk::Log::message(L"%s %s starting", ServiceSystem::_systemName, ServiceSystem::_version);
    runSystem();
  }
  return 0;
}
