/*
 * Installs, removes and runs the server as a systemd unit, and keeps the process-wide pieces
 * around that: the server folder, the shutdown event and the handlers of fatal faults. Installing
 * derives a file name from the service name, picks the user, builds the unit text, writes it and
 * then calls systemctl. A run goes through serviceInitialize, which reports to systemd, calls the
 * routine and ends in stopService; serviceReady has to be called while that routine runs. Helpers
 * return false or an empty text with the reason in a failure string, which their callers log.
 */
#include "framework/zelk_service.h"

#include <grp.h>
#include <pwd.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <vector>

#include "framework/atomic_file.h"
#include "framework/zelk_log.h"

extern char** environ;

namespace zelk {

String ServiceSystem::_systemName;
String ServiceSystem::_version;
int ServiceSystem::_argc = 0;
wchar_t** ServiceSystem::_argv = nullptr;
Handle_T<ServiceSystem> ServiceSystem::_hSystem;
Mutex ServiceSystem::_mutex;
std::atomic<int> ServiceSystem::_serviceStart{0};
std::atomic<int> ServiceSystem::_launch_flag{0};
std::atomic<bool> ServiceSystem::s_signalled{false};

// The returned handle is built before the guard lets go of _mutex, so it cannot meet a change of
// _hSystem halfway.
Handle_T<ServiceSystem> ServiceSystem::getSystem() {
  Mutex::Guard g(_mutex);
  return _hSystem;
}

void ServiceSystem::shutdownSystem() {
  Handle_T<ServiceSystem> system = getSystem();
  // The lock is already released here, so shutdown() may call getSystem itself; _mutex is not
  // recursive.
  if (system) system->shutdown();
}

// Relaxed order is enough because the flag publishes no other data.
void ServiceSystem::signal(int) { s_signalled.store(true, std::memory_order_relaxed); }

// ---- events -------------------------------------------------------------

void Event::set() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_bSet = true;
  }
  // Notified after the lock is released, so a woken waiter does not at once block on m_lock.
  m_cond.notify_all();
}

void Event::wait() {
  std::unique_lock<std::mutex> lk(m_lock);
  // The predicate covers both a set() that came before the wait and a wakeup without cause.
  m_cond.wait(lk, [&] { return m_bSet; });
}

bool Event::isSet() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_bSet;
}

// ---- paths --------------------------------------------------------------

// Read once: the data files are looked up beside the executable on every
// request, and the running executable does not move.
std::string executablePath() {
  static const std::string once = [] {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed read is cached as well: the path then stays empty for the life of the process.
    return ec ? std::string() : path.string();
  }();
  return once;
}

namespace {
std::mutex g_folderLock;
std::string g_folderOverride;  // guarded by g_folderLock
}  // namespace

std::string executableFolder() {
  {
    std::lock_guard<std::mutex> g(g_folderLock);
    // Looked up on every call, ahead of the cached value below, so an override takes effect even
    // after the executable's folder has been computed.
    if (!g_folderOverride.empty()) return g_folderOverride;
  }
  static const std::string once = [] {
    std::filesystem::path path = executablePath();
    return path.has_parent_path() ? path.parent_path().string() : std::string();
  }();
  return once;
}

void setExecutableFolderForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_folderLock);
  g_folderOverride = folder;
}

void setServerFolder(const std::string& folder) {
  std::error_code ec;
  // Made absolute now, so a later change of the working directory does not move the server folder.
  // Started in /opt, "data/../srv/" becomes "/opt/srv": the ".." is resolved in the text alone,
  // without following links, and the trailing '/' is dropped.
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  std::string text = ec ? folder : absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  setExecutableFolderForTesting(text);
}

// Bytes that are not valid UTF-8 become U+FFFD here; code that opens files by this path needs
// executablePath.
String getAppName() { return StringHelper::utf8ToWide(executablePath()); }

// ---- systemd ------------------------------------------------------------

namespace {

// Not owned: a registered event must outlive every stopService call that could still load it.
std::atomic<Event*> g_shutdownEvent{nullptr};

// The kernel's overflow user id, that of nobody.
constexpr uid_t kOverflowUid = 65534;

// An empty variable counts as unset, by the same test as in useSystemctl; the two must agree, or a
// unit in a test folder would reach the real systemd.
std::string unitFolder() {
  const char* dir = std::getenv("KORVEX_UNIT_DIR");
  return (dir && *dir) ? std::string(dir) : std::string("/etc/systemd/system");
}

// Tests point KORVEX_UNIT_DIR at a folder of their own and have no systemd.
bool useSystemctl() {
  const char* dir = std::getenv("KORVEX_UNIT_DIR");
  return !(dir && *dir);
}

// Runs systemctl with the given arguments, without a shell. Exit status 0 is success.
bool systemctl(const std::vector<std::string>& args, std::string& failure) {
  std::vector<char*> argv;
  std::string prog = "systemctl";
  argv.push_back(prog.data());
  // argv holds bare pointers into prog and copy, so both must stay alive and unchanged until the
  // spawn has returned.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    failure = std::string("systemctl could not be started: ") + std::strerror(rc);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped and its result
  // unknown.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      failure = std::string("waiting for systemctl failed: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // Death by a signal is reported the way shells do it, as 128 plus the signal: SIGKILL (9) reads
  // as status 137.
  failure = "systemctl " + (args.empty() ? std::string() : args[0]) + " failed with status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return false;
}

// A line break inside a value would start a new directive in the unit. The bytes are read
// unsigned, since as negative chars those of UTF-8 letters would count as below 0x20.
bool hasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// A value systemd takes literally: specifiers ('%') doubled.
std::string literalValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A free-text value (the description): control characters become blanks
// so a name cannot add lines to the unit.
std::string descriptionValue(const std::string& s) {
  std::string out;
  // Bytes from 0x80 up pass unchanged, so UTF-8 names survive.
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  return literalValue(out);
}

bool sendNotify(const char* state, std::string& failure) {
  const char* target = std::getenv("NOTIFY_SOCKET");
  // Without a socket there is nobody to tell, which counts as success: the server can also run
  // outside systemd.
  if (!target || !*target) return true;
  // A usable address is an absolute path or, with '@', an abstract socket, and must leave room in
  // sun_path for the closing null.
  if (std::strlen(target) >= sizeof(sockaddr_un::sun_path) || (target[0] != '/' && target[0] != '@')) {
    failure = std::string("NOTIFY_SOCKET is not a usable address: ") + target;
    return false;
  }
  // The first argument 0 keeps NOTIFY_SOCKET in the environment; unsetting it would turn all later
  // messages into silent successes.
  const int rc = ::sd_notify(0, state);
  if (rc < 0) {
    failure = std::string("notifying systemd failed: ") + std::strerror(-rc);
    return false;
  }
  return true;
}

#if !defined(__SANITIZE_ADDRESS__)
// Fatal faults: one line on standard error (the only async-signal-safe
// output), then the default action with the handler reset.
void faultHandler(int sig) {
  const char* text = "fatal fault: signal ";
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  char num[16];
  // One byte of num is held back for the newline: signal 11 is written as "11" and a line break,
  // three bytes.
  char* end = std::to_chars(num, num + sizeof num - 1, sig).ptr;
  *end++ = '\n';
  ignored = ::write(STDERR_FILENO, num, static_cast<size_t>(end - num));
  (void)ignored;
  ::raise(sig);
}
#endif

void terminateHandler() {
  std::exception_ptr current = std::current_exception();
  if (current) {
    try {
      // Rethrowing is the way to learn the type of an exception held by exception_ptr; only one
      // derived from std::exception has a text to log.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      Log::error(L"unhandled exception: %s", StringHelper::utf8ToWide(e.what()));
    } catch (...) {
      Log::error(L"unhandled exception of unknown type");
    }
  } else {
    Log::error(L"terminate called without an exception");
  }
  // A terminate handler must not return. SIGABRT is not among the signals faultHandler is
  // installed for, so no second line follows.
  std::abort();
}

}  // namespace

std::string unitNameFor(const String& name) {
  std::string utf8 = StringHelper::wideToUtf8(name);
  std::string out;
  // Works on UTF-8 bytes, so one accented letter can become two '_'. With '/' replaced too, the
  // result is a single file name in the unit folder. Different names can meet: "A B" and "A_B"
  // both give "A_B", and serviceInstall then refuses the second.
  for (unsigned char c : utf8) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                c == '.' || c == '@' || c == '-';
    out += safe ? static_cast<char>(c) : '_';
  }
  if (out.empty()) out = "Korvex_Server";
  // systemd refuses unit names longer than 255 characters, suffix included.
  const size_t maxStem = 255 - std::strlen(".service");
  // The stem may take 255 - 8 = 247 characters; it is plain ASCII by now, so the cut cannot split
  // a character.
  if (out.size() > maxStem) out.resize(maxStem);
  return out;
}

String execArgument(const String& argument) {
  std::wstring out;
  // Whether to quote is settled before anything is written, because the opening quote and the
  // backslash escapes depend on the whole argument. An empty one becomes "" so that it still
  // counts as a word. Example: /opt/my app/50% gives "/opt/my app/50%%", quotes included.
  bool quote = argument.empty();
  for (wchar_t c : argument) {
    if (c == L' ' || c == L'\t' || c == L'"' || c == L'\'' || c == L'\\' || c == L';') quote = true;
  }
  for (wchar_t c : argument) {
    if (c == L'%') out += L"%%";
    else if (c == L'$') out += L"$$";
    else if (quote && (c == L'"' || c == L'\\')) { out += L'\\'; out += c; }
    else out += c;
  }
  return quote ? String(L"\"" + out + L"\"") : String(out);
}

std::string unitText(const String& displayName, const String& commandLine, const std::string& folder,
                     const std::string& user, const std::string& group, std::string& failure) {
  // The command line must come in with its words already passed through execArgument: '%' is not
  // doubled here, and doubling it twice would leave a stray '%' in the argument.
  const std::string exec = StringHelper::wideToUtf8(commandLine);
  if (hasControl(exec) || hasControl(folder) || folder.empty()) {
    failure = "the executable path or the server folder cannot be written into a unit file";
    return "";
  }
  // Digits alone pass, which serviceInstall relies on when an id has no name and its number is
  // used.
  auto plainName = [](const std::string& n) {
    if (n.empty()) return false;
    for (unsigned char c : n)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
        return false;
    return true;
  };
  if (!plainName(user) || !plainName(group)) {
    failure = "user and group must be plain names (letters, digits, '_', '-', '.')";
    return "";
  }
  // ReadWritePaths is a list of words: a folder with blanks or quotes is quoted.
  const std::string literalFolder = literalValue(folder);
  // WorkingDirectory takes one path up to the end of the line, so it gets the unquoted form; only
  // the list needs this one.
  std::string listedFolder = literalFolder;
  if (literalFolder.find_first_of(" \t\"'\\") != std::string::npos) {
    listedFolder = "\"";
    for (char c : literalFolder) {
      if (c == '"' || c == '\\') listedFolder += '\\';
      listedFolder += c;
    }
    listedFolder += "\"";
  }
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + descriptionValue(StringHelper::wideToUtf8(displayName)) + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  // With this type systemd counts the start as finished only at READY=1, so a server that does not
  // reach serviceReady runs into the start timeout.
  text += "Type=notify\n";
  text += "ExecStart=" + exec + "\n";
  text += "WorkingDirectory=" + literalFolder + "\n";
  text += "User=" + user + "\n";
  text += "Group=" + group + "\n";
  text += "Restart=on-failure\n";
  text += "UMask=0027\n";
  // What the server needs of the system: its folder, TCP and local sockets
  // (databases, the notification socket), the ordinary system calls.
  text += "NoNewPrivileges=yes\n";
  text += "CapabilityBoundingSet=\n";
  text += "AmbientCapabilities=\n";
  // Makes the whole file system read-only; the ReadWritePaths line after it opens the server
  // folder again, and without that the server could not write its logs.
  text += "ProtectSystem=strict\n";
  text += "ReadWritePaths=" + listedFolder + "\n";
  text += "ProtectHome=yes\n";
  text += "PrivateTmp=yes\n";
  text += "PrivateDevices=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "LockPersonality=yes\n";
  // Refuses memory that is both writable and executable, so a library that generates code at run
  // time would fail in the service.
  text += "MemoryDenyWriteExecute=yes\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
  text += "SystemCallFilter=@system-service\n";
  text += "SystemCallArchitectures=native\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool serviceInstall(int, const String& name, const String& displayName, const String& commandLine,
                    const wchar_t* account, const wchar_t*) {
  const std::string unit = unitNameFor(name) + ".service";
  const std::string path = unitFolder() + "/" + unit;
  const std::string folder = serverFolder();
  struct stat st{};
  // lstat does not follow links, so a dangling link or a masked unit (a link to /dev/null) also
  // counts as existing.
  if (::lstat(path.c_str(), &st) == 0) {
    Log::error(L"Service %s not installed: %s exists already", StringHelper::utf8ToWide(unit),
               StringHelper::utf8ToWide(path));
    return false;
  }
  // The service user: the one named, else the owner of the server folder.
  const String unitText16 = StringHelper::utf8ToWide(unit);
  std::string user, group;
  uid_t uid = 0;
  const bool named = account && *account;
  if (named) {
    user = StringHelper::wideToUtf8(account);
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) {
      Log::error(L"Service %s not installed: there is no user %s", unitText16, String(account));
      return false;
    }
    uid = pw->pw_uid;
    const struct group* gr = ::getgrgid(pw->pw_gid);
    group = gr ? gr->gr_name : std::to_string(pw->pw_gid);
  } else {
    struct stat fs{};
    if (::stat(folder.c_str(), &fs) != 0) {
      Log::error(L"Service %s not installed: the server folder %s cannot be read", unitText16,
                 StringHelper::utf8ToWide(folder));
      return false;
    }
    uid = fs.st_uid;
    const passwd* pw = ::getpwuid(fs.st_uid);
    const struct group* gr = ::getgrgid(fs.st_gid);
    user = pw ? pw->pw_name : std::to_string(fs.st_uid);
    group = gr ? gr->gr_name : std::to_string(fs.st_gid);
  }
  // nobody owns what no one else may: files the server writes would be
  // every such service's files.
  if (user == "nobody" || uid == kOverflowUid) {
    // Name and number are both tested: either alone would miss a nobody with another id, or the
    // overflow id under another name.
    Log::error(L"Service %s not installed: %s is the overflow user that unrelated services share; create a user of "
               L"its own (adduser --system --group korvex) and name it with --user",
               unitText16, StringHelper::utf8ToWide(user));
    return false;
  }
  // Root is refused only when it merely follows from the folder's owner; an account that names it
  // goes on to the warning below.
  if (uid == 0 && !named) {
    Log::error(L"Service %s not installed: the server folder %s belongs to root; give it to a user of its own and "
               L"name that user with --user (--user root runs the service as root)",
               unitText16, StringHelper::utf8ToWide(folder));
    return false;
  }
  if (uid == 0)
    Log::warning(L"Service %s runs as root, as --user root asks: a user of its own is safer", unitText16);
  for (const char* hidden : {"/tmp", "/var/tmp"}) {
    // The closing '/' keeps a folder such as /tmpfiles from matching /tmp.
    const std::string prefix = std::string(hidden) + "/";
    if (folder.rfind(prefix, 0) == 0)
      Log::warning(L"Service %s: the server folder %s lies under %s, which the unit's PrivateTmp=yes replaces with "
                   L"an empty folder of the service's own: the service will not find it there; move the folder "
                   L"(to /var/lib/korvex, say)",
                   unitText16, StringHelper::utf8ToWide(folder), StringHelper::utf8ToWide(hidden));
  }
  std::string failure;
  const std::string text = unitText(displayName, commandLine, folder, user, group, failure);
  if (text.empty()) {
    Log::error(L"Service %s not installed: %s", StringHelper::utf8ToWide(unit), StringHelper::utf8ToWide(failure));
    return false;
  }
  bool ok = replaceFileAtomically(path, text, failure);
  // The reload makes systemd aware of the new file before it is enabled. The chain stops at the
  // first failure, so failure describes that step.
  if (ok && useSystemctl()) ok = systemctl({"daemon-reload"}, failure) && systemctl({"enable", unit}, failure);
  if (ok)
    Log::message(L"Service %s installed: %s", StringHelper::utf8ToWide(unit), StringHelper::utf8ToWide(path));
  else
    Log::error(L"Service %s not installed: %s", StringHelper::utf8ToWide(unit), StringHelper::utf8ToWide(failure));
  return ok;
}

bool serviceRemove(const String& name) {
  const std::string unit = unitNameFor(name) + ".service";
  const std::string path = unitFolder() + "/" + unit;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    Log::error(L"Service %s not removed: %s does not exist", StringHelper::utf8ToWide(unit),
               StringHelper::utf8ToWide(path));
    return false;
  }
  std::string failure;
  bool ok = true;
  // Disabled while the unit file still exists, as systemctl needs it to find the links to remove.
  // If this fails the file stays, and the removal can be repeated. A service that is running is
  // not stopped by it.
  if (useSystemctl()) ok = systemctl({"disable", unit}, failure);
  if (ok && ::unlink(path.c_str()) != 0) {
    ok = false;
    failure = std::string("cannot remove ") + path + ": " + std::strerror(errno);
  }
  if (ok && useSystemctl()) ok = systemctl({"daemon-reload"}, failure);
  if (ok)
    Log::message(L"Service %s removed", StringHelper::utf8ToWide(unit));
  else
    Log::error(L"Service %s not removed: %s", StringHelper::utf8ToWide(unit), StringHelper::utf8ToWide(failure));
  return ok;
}

int serviceInitialize(const String& name, void (*routine)()) {
  if (!routine) return 0;
  std::string failure;
  // READY=1 follows once the port listens (serviceReady); this first message
  // only proves that systemd can be told.
  if (!sendNotify("STATUS=starting", failure)) {
    Log::error(L"Service %s could not report to systemd: %s", name, StringHelper::utf8ToWide(failure));
    return 0;
  }
  if (!std::getenv("NOTIFY_SOCKET")) Log::warning(L"Service %s runs without systemd (no NOTIFY_SOCKET)", name);
  routine();
  // The stop may have been asked for already, which is how a run can end; the event simply stays
  // set.
  stopService();
  return 1;
}

void serviceReady() {
  std::string failure;
  if (!sendNotify("READY=1", failure)) Log::warning(L"%s", StringHelper::utf8ToWide(failure));
}

void serviceStatus(const std::string& text) {
  std::string failure;
  // The text must be a single line, since systemd reads each line of a message as an assignment of
  // its own.
  if (!sendNotify(("STATUS=" + text).c_str(), failure)) Log::warning(L"%s", StringHelper::utf8ToWide(failure));
}

void setShutdownEvent(Event* event) { g_shutdownEvent.store(event); }

void stopService() {
  std::string failure;
  if (!sendNotify("STOPPING=1", failure)) Log::warning(L"%s", StringHelper::utf8ToWide(failure));
  // The event is set even when systemd could not be told, so the server still stops. Loading the
  // pointer once makes the test and the call use the same event.
  if (Event* event = g_shutdownEvent.load()) event->set();
}

void handled_exception_filter() {
  std::set_terminate(terminateHandler);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own fault reports are worth more
  struct sigaction sa{};
  sa.sa_handler = faultHandler;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal unblocked,
  // so the raise in faultHandler ends the process at once, and so does a second fault inside the
  // handler.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
#endif
}

}  // namespace zelk

// Follows setServerFolder, so after a start with a folder given this is not the executable's own.
zelk::String CZELKUtility::GetWorkPath() { return zelk::StringHelper::utf8ToWide(zelk::serverFolder()); }
