/*
 * Fetches a login password from standard input, the environment or the controlling terminal, using
 * the first source that applies, and reports failure through the return value and an error text.
 * On the terminal path the old settings live twice: in a local for the normal way out, and in
 * file-level globals because a signal handler gets nothing but the signal number.
 */
#include "tools/client/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace kx::client {

void wipe(std::string& secret) {
  // The volatile pointer keeps the compiler from dropping these writes as dead stores. clear() has
  // to come last, since size() bounds the loop.
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

namespace {
// The terminal state to put back when a signal ends the prompt, so an
// interrupted prompt does not leave the terminal without echo.
int g_ttyFd = -1;
termios g_ttySaved{};

extern "C" void restoreTerminal(int sig) {
  if (g_ttyFd >= 0) ::tcsetattr(g_ttyFd, TCSANOW, &g_ttySaved);
  // With the default action back in place, raising the signal again ends the process by that
  // signal, so the parent sees the true cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}  // namespace

bool readPassword(const std::string& account, bool fromStdin, std::string& password, std::string& error) {
  if (fromStdin) {
    password.clear();
    char c;
    bool any = false;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
      // Tells an empty line from no input: a lone newline gives an empty password and true, while
      // immediate end of input is an error.
      any = true;
      if (c == '\n') break;
      password.push_back(c);
    }
    c = 0;
    // Lines ending in CR LF leave a carriage return behind: "abc\r\n" must give "abc".
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!any) {
      error = "--password-stdin: standard input is empty";
      return false;
    }
    return true;
  }
  if (const char* env = std::getenv("KORVEX_PASSWORD")) {
    password = env;
    return true;
  }
  // The terminal itself, not stdin: stdin may be a pipe or a file.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "no terminal to ask for the password: set KORVEX_PASSWORD";
    return false;
  }
  termios saved{};
  bool restore = ::tcgetattr(fd, &saved) == 0;
  if (restore) {
    // Both globals are filled before the handlers are installed, so a handler never restores
    // settings that were not saved.
    g_ttySaved = saved;
    g_ttyFd = fd;
    std::signal(SIGINT, restoreTerminal);
    std::signal(SIGTERM, restoreTerminal);
    std::signal(SIGHUP, restoreTerminal);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline with ECHO off, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string prompt = "Password for " + account + ": ";
  ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
  (void)ignored;
  password.clear();
  bool ok = false;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    password.push_back(c);
  }
  c = 0;
  if (restore) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    g_ttyFd = -1;
  }
  ::close(fd);
  // Input that ends before Enter counts as no answer, and the partial text is wiped.
  if (!ok) {
    wipe(password);
    error = "the password was not given";
  }
  return ok;
}

}  // namespace kx::client
