/*
 * Gives tests loopback sockets, a port parsed from a server's log, a temporary time zone, text in
 * other encodings and SQL run on a SQLite file. PortHolder and TimeZoneGuard hold their effect for
 * as long as the object lives. Several helpers report failure through gtest checks, so they belong
 * inside a running test; others return -1 or an empty optional and leave the decision to the
 * caller.
 */
#include "tests/support/test_env.h"

#include <iconv.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace kxtest {

int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

std::optional<uint16_t> listeningPortInLog(std::string_view log) {
  const size_t at = log.find("listening on ");
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = log.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;  // the line is not complete yet
  const std::string_view line = log.substr(at, end - at);
  const size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned long port = 0;
  for (char c : line.substr(colon + 1)) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so a long run of digits is turned down before it can overflow.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return static_cast<uint16_t>(port);
}

TimeZoneGuard::TimeZoneGuard(const char* tz) {
  // Copied at once, since setenv may invalidate the pointer. An unset TZ leaves m_previous empty,
  // which the destructor tells apart from a TZ set to "".
  if (const char* old = std::getenv("TZ")) m_previous = old;
  set(tz);
}

TimeZoneGuard::~TimeZoneGuard() {
  if (m_previous) ::setenv("TZ", m_previous->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

void TimeZoneGuard::set(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

std::string utf16le(std::u16string_view text, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  // The low byte goes first whatever the machine's byte order: U+4E2D becomes 2D 4E. Surrogate
  // pairs pass through as two units.
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

PortHolder::PortHolder(uint16_t port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Takes effect only when set before bind.
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port;
  EXPECT_EQ(::listen(m_fd, 1), 0);
}

PortHolder::~PortHolder() { ::close(m_fd); }

namespace {
std::optional<std::string> iconvText(const char* to, const char* from, std::string_view in) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Room for four output bytes per input byte, plus 16 for a byte order mark or closing sequence.
  // Should that not be enough, iconv fails and the result is nothing, not a cut text.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  // The second call, without input, writes the sequence that returns a stateful encoding to its
  // initial state.
  const bool ok = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                  ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  // dstLeft is the unused room: 3 input bytes make a buffer of 28, and with 26 left the text is 2
  // bytes long.
  out.resize(out.size() - dstLeft);
  return out;
}
}  // namespace

std::string inEncoding(const char* encoding, std::string_view utf8) {
  std::optional<std::string> out = iconvText(encoding, "UTF-8", utf8);
  EXPECT_TRUE(out.has_value()) << "cannot write the text in " << encoding;
  return out.value_or("");
}

std::optional<std::string> fromEncoding(const char* encoding, std::string_view bytes) {
  return iconvText("UTF-8", encoding, bytes);
}

void sqliteExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied and the database closed before the final check, because a failing
  // ASSERT_EQ returns from the function at once.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

}  // namespace kxtest
