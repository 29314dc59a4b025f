// Small pieces of a test's environment: free ports, the time zone, SQLite
// statements on a file, UTF-16 file bytes, the message of a thrown
// zelk::Exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/zelk_exception.h"

namespace kxtest {

// A TCP connection to 127.0.0.1:port: its descriptor, or -1 when refused.
int connectLoopback(uint16_t port);

// A free TCP port on 127.0.0.1 (bound once with port 0, then released).
// Another process may take it before the caller binds it: a server of the
// suite listens on Port=0 instead and says which port it got (below).
uint16_t freePort();

// The port of the first "listening on ADDRESS:PORT" line in a server's log:
// the line KorvexSvr writes after its start line when its ini says Port=0.
std::optional<uint16_t> listeningPortInLog(std::string_view log);
// A TCP socket listening on 127.0.0.1:port while it exists (bound as
// servers bind, over what a closed server left in TIME_WAIT).
class PortHolder {
 public:
  explicit PortHolder(uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int m_fd = -1;
};

// Sets TZ for this process (and the servers it starts) while it exists, and
// puts back what was there before (or no TZ) when it goes.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* tz);
  ~TimeZoneGuard();
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;
  // Changes TZ again; the destructor still restores the original.
  void set(const char* tz);

 private:
  std::optional<std::string> m_previous;
};

// Runs SQL statements on a SQLite file (created when missing); fails the test on error.
void sqliteExec(const std::string& path, const std::string& sql);

// The bytes of text as UTF-16 little-endian, with the byte order mark unless bom is false.
std::string utf16le(std::u16string_view text, bool bom = true);
// UTF-8 text in another encoding (iconv's names: "GB2312", "UTF-16BE", ...);
// fails the test when it cannot be.
std::string inEncoding(const char* encoding, std::string_view utf8);
// Bytes of an encoding as UTF-8; nothing when they are not valid in it.
std::optional<std::string> fromEncoding(const char* encoding, std::string_view bytes);

// The message of the zelk::Exception that f throws, or nothing when it throws none.
template <class F>
std::optional<zelk::String> thrownMessage(F&& f) {
  try {
    f();
  } catch (const zelk::Exception& e) {
    return e.message();
  }
  return std::nullopt;
}

}  // namespace kxtest
