// Settings of korvex-web: section "Korvex Web" of the ini file beside the
// executable (korvex-web -> korvex-web.ini), read once at start. Relative
// paths are taken from the executable's folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kx::web {

struct WebSettings {
  std::string m_strListen = "127.0.0.1";
  uint16_t m_iPort = 8070;
  std::string m_strServerHost = "127.0.0.1";
  uint16_t m_iServerPort = 8060;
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
};

// Reads the settings; defaults where a key is missing. False, with a reason,
// for a value that cannot be used.
bool readWebSettings(WebSettings& settings, std::string& error);

}  // namespace kx::web
