// Settings of korvex-web: section "Korvex Web" of the ini file beside the
// executable (korvex-web -> korvex-web.ini, or in the folder of -C), read
// once at start. Relative paths are taken from that folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::web {

// One KorvexSvr instance.
struct ServerAddress {
  std::string m_strHost;
  uint16_t m_iPort = 8060;
  // "host:port" ("[::1]:8060" for an IPv6 address).
  std::string text() const;
  bool operator==(const ServerAddress&) const = default;
};

struct WebSettings {
  std::string m_strListen = "127.0.0.1";
  uint16_t m_iPort = 8070;
  std::string m_strServerHost = "127.0.0.1";
  uint16_t m_iServerPort = 8060;
  // ServerHost may name several servers, "host:port" each (a host alone takes
  // ServerPort), separated by commas or blanks: new sessions are spread over
  // the ones that answer. Empty: ServerHost:ServerPort alone (the first entry
  // is also kept there).
  std::vector<ServerAddress> m_vecServers;
  // Both set: HTTPS, and the session cookie is marked Secure.
  std::string m_strCertificate;
  std::string m_strKey;
  std::chrono::seconds m_idleTimeout{30 * 60};
  // Longest wait for one reply of the server.
  std::chrono::seconds m_queryTimeout{120};
  // Least authority for the requests that write (channel edits, MAC insert).
  int m_iEditAuthority = 4;
  // The page's files, and the folder of the chart library (served as /vendor/).
  std::string m_strStaticDir;
  std::string m_strChartDir;
  // The origin browsers see ("https://console.example.com") when a reverse
  // proxy stands in front; empty: the request's own Host header.
  std::string m_strPublicOrigin;
  // The SQLite file of the accounts' saved views; empty: none kept.
  std::string m_strViewsFile;

  // ---- limits at the edge ----
  // Largest request body; a larger one is refused with 413 before it is read.
  size_t m_iMaxBody = 1024 * 1024;
  // Largest request head (request line and headers), and most header fields.
  size_t m_iMaxHeaderBytes = 16 * 1024;
  size_t m_iMaxHeaders = 64;
  // A request's head must arrive within this; its body within the read time-out.
  std::chrono::seconds m_headerTimeout{10};
  std::chrono::seconds m_readTimeout{30};
  // Each piece of an answer must be taken within this.
  std::chrono::seconds m_writeTimeout{30};
  // An idle keep-alive connection is closed after this.
  std::chrono::seconds m_keepAliveTimeout{15};
  // Most open connections; a new one beyond closes the longest idle one
  // (or is refused when none is idle).
  size_t m_iMaxConnections = 2000;
  // Threads that wait on the server's replies (the page's files need none).
  int m_iWorkers = 32;

  // ---- sessions and logins ----
  int m_iMaxSessionsPerAccount = 20;
  int m_iMaxSessionsPerAddress = 50;
  // Failed logins of one account or address that follow each other within
  // LoginWindow; beyond LoginFailures each attempt waits (429) for a time
  // that doubles, at most LoginWindow.
  int m_iLoginFailures = 5;
  std::chrono::seconds m_loginWindow{15 * 60};

  // ---- logs ----
  // Daily files logs/korvex-web-YYYY-MM-DD.log in the settings' folder, kept
  // this many days (0: for ever); LogToStderr also writes every line there.
  int m_iLogKeepDays = 30;
  bool m_bLogToStderr = true;
};

// The servers of the settings: m_vecServers, or ServerHost:ServerPort when it is empty.
std::vector<ServerAddress> serverList(const WebSettings& settings);
// Reads a ServerHost value into servers; false, with a reason, for an entry
// that is not host, host:port or [v6 address]:port with a port from 1 to 65535.
bool parseServerList(const std::string& text, uint16_t defaultPort, std::vector<ServerAddress>& servers,
                     std::string& error);

// Reads the settings; defaults where a key is missing. False, with a reason,
// for a value that cannot be used.
bool readWebSettings(WebSettings& settings, std::string& error);

// What -check says of the settings: every key with its value and whether it
// came from the file, and the keys the file has that korvex-web does not know.
std::vector<std::string> describeWebSettings(const WebSettings& settings, std::vector<std::string>& unknownKeys);

}  // namespace kx::web
