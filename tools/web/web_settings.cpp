#include "tools/web/web_settings.h"

#include <charconv>
#include <filesystem>

#include "framework/ini_file.h"

namespace kx::web {

namespace {
const wchar_t* kSection = L"Korvex Web";

// Every key korvex-web reads, for -check.
const wchar_t* const kKeys[] = {
    L"Listen",       L"Port",           L"ServerHost",       L"ServerPort",         L"Certificate",
    L"Key",          L"IdleTimeout",    L"QueryTimeout",     L"EditAuthority",      L"StaticDir",
    L"ChartDir",     L"PublicOrigin",   L"MaxBody",          L"MaxHeaderBytes",     L"MaxHeaders",
    L"HeaderTimeout", L"ReadTimeout",   L"WriteTimeout",     L"KeepAliveTimeout",   L"MaxConnections",
    L"Workers",      L"MaxSessionsPerAccount", L"MaxSessionsPerAddress", L"LoginFailures", L"LoginWindow",
    L"LogKeepDays",  L"LogToStderr",   L"ViewsFile",
};

std::string text(const wchar_t* key, const std::string& fallback) {
  return zelk::toUtf8(ReadIniString(kSection, key, zelk::StringHelper::utf8ToWide(fallback).c_str()));
}

// A relative path is taken from the folder of the settings file.
std::string pathSetting(const wchar_t* key, const std::string& fallback) {
  std::string value = text(key, fallback);
  // Empty stays empty: joined to the folder it would become a path, and readWebSettings could no
  // longer tell an unset Certificate or Key.
  if (value.empty()) return value;
  std::filesystem::path p(value);
  // With the settings file in /etc/kx, "tls/../c.pem" becomes /etc/kx/c.pem. The normal form is
  // worked out from the text alone, so the file need not exist and symbolic links are not
  // followed.
  if (p.is_relative()) p = std::filesystem::path(IniPath()).parent_path() / p;
  return p.lexically_normal().string();
}

// A whole number from min to max, written as one; the fallback when the key is missing.
bool number(const wchar_t* key, long long fallback, long long min, long long max, long long& out, std::string& error) {
  std::optional<zelk::String> raw = ReadIniValue(kSection, key);
  // A missing key passes the fallback on unchecked; min and max apply only to values from the
  // file.
  if (!raw) {
    out = fallback;
    return true;
  }
  const std::string v = zelk::toUtf8(*raw);
  long long parsed = 0;
  // from_chars stops at the first character that is no digit, so its end is compared too: "80a"
  // parses as 80 but leaves the "a" and is refused. It takes no leading space or plus sign, and
  // reports a number too large for long long in ec.
  auto r = std::from_chars(v.data(), v.data() + v.size(), parsed);
  if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || parsed < min || parsed > max) {
    error = "setting " + zelk::toUtf8(key) + "=" + v + " is not a whole number from " + std::to_string(min) + " to " +
            std::to_string(max);
    return false;
  }
  out = parsed;
  return true;
}

template <class T>
bool numberInto(const wchar_t* key, T& field, long long min, long long max, std::string& error) {
  long long v = 0;
  // The field's present value is the fallback, so the defaults of WebSettings stay when the key is
  // missing. On failure the field is untouched. min and max must fit T, since the cast below does
  // not check.
  if (!number(key, static_cast<long long>(field), min, max, v, error)) return false;
  field = static_cast<T>(v);
  return true;
}

bool seconds(const wchar_t* key, std::chrono::seconds& field, long long min, std::string& error) {
  long long v = 0;
  if (!number(key, field.count(), min, 365LL * 24 * 3600, v, error)) return false;
  field = std::chrono::seconds(v);
  return true;
}
// A port from 1 to 65535 written as a whole number.
bool portNumber(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 1 || value > 65535)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}
}  // namespace

std::string ServerAddress::text() const {
  const bool v6 = m_strHost.find(':') != std::string::npos;
  return (v6 ? "[" + m_strHost + "]" : m_strHost) + ":" + std::to_string(m_iPort);
}

std::vector<ServerAddress> serverList(const WebSettings& s) {
  if (!s.m_vecServers.empty()) return s.m_vecServers;
  return {ServerAddress{s.m_strServerHost, s.m_iServerPort}};
}

bool parseServerList(const std::string& text, uint16_t defaultPort, std::vector<ServerAddress>& servers,
                     std::string& error) {
  servers.clear();
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(", \t", at);
    const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (entry.empty()) continue;
    ServerAddress server{entry, defaultPort};
    bool good = true;
    if (entry.front() == '[') {  // [v6 address] or [v6 address]:port
      const size_t close = entry.find(']');
      good = close != std::string::npos && close > 1 &&
             (close + 1 == entry.size() || (entry[close + 1] == ':' && portNumber(std::string_view(entry).substr(close + 2), server.m_iPort)));
      if (good) server.m_strHost = entry.substr(1, close - 1);
    } else if (const size_t colon = entry.find(':'); colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
      good = colon > 0 && portNumber(std::string_view(entry).substr(colon + 1), server.m_iPort);
      server.m_strHost = entry.substr(0, colon);
    }  // more than one colon and no brackets: an IPv6 address without a port
    if (!good) {
      error = "setting ServerHost=" + text + ": '" + entry + "' is not host, host:port or [address]:port with a port from 1 to 65535";
      return false;
    }
    servers.push_back(server);
  }
  if (servers.empty()) {
    error = "setting ServerHost is empty: name at least one server";
    return false;
  }
  return true;
}

bool readWebSettings(WebSettings& s, std::string& error) {
  s.m_strListen = text(L"Listen", s.m_strListen);
  // Port 0: any free port (tests).
  if (!numberInto(L"Port", s.m_iPort, 0, 65535, error) || !numberInto(L"ServerPort", s.m_iServerPort, 1, 65535, error))
    return false;
  if (!parseServerList(text(L"ServerHost", s.m_strServerHost), s.m_iServerPort, s.m_vecServers, error)) return false;
  s.m_strServerHost = s.m_vecServers.front().m_strHost;
  s.m_iServerPort = s.m_vecServers.front().m_iPort;
  s.m_strCertificate = pathSetting(L"Certificate", "");
  s.m_strKey = pathSetting(L"Key", "");
  if (s.m_strCertificate.empty() != s.m_strKey.empty()) {
    error = "settings Certificate and Key go together: set both for HTTPS or neither";
    return false;
  }
  if (!seconds(L"IdleTimeout", s.m_idleTimeout, 1, error) || !seconds(L"QueryTimeout", s.m_queryTimeout, 1, error) ||
      !numberInto(L"EditAuthority", s.m_iEditAuthority, INT32_MIN, INT32_MAX, error) ||
      !numberInto(L"MaxBody", s.m_iMaxBody, 1024, 1LL << 30, error) ||
      !numberInto(L"MaxHeaderBytes", s.m_iMaxHeaderBytes, 1024, 1 << 20, error) ||
      !numberInto(L"MaxHeaders", s.m_iMaxHeaders, 8, 1000, error) ||
      !seconds(L"HeaderTimeout", s.m_headerTimeout, 1, error) || !seconds(L"ReadTimeout", s.m_readTimeout, 1, error) ||
      !seconds(L"WriteTimeout", s.m_writeTimeout, 1, error) ||
      !seconds(L"KeepAliveTimeout", s.m_keepAliveTimeout, 1, error) ||
      !numberInto(L"MaxConnections", s.m_iMaxConnections, 16, 1000000, error) ||
      !numberInto(L"Workers", s.m_iWorkers, 1, 1024, error) ||
      !numberInto(L"MaxSessionsPerAccount", s.m_iMaxSessionsPerAccount, 1, 100000, error) ||
      !numberInto(L"MaxSessionsPerAddress", s.m_iMaxSessionsPerAddress, 1, 100000, error) ||
      !numberInto(L"LoginFailures", s.m_iLoginFailures, 1, 1000, error) ||
      !seconds(L"LoginWindow", s.m_loginWindow, 1, error) ||
      !numberInto(L"LogKeepDays", s.m_iLogKeepDays, 0, 100000, error) ||
      !numberInto(L"LogToStderr", s.m_bLogToStderr, 0, 1, error))
    return false;
  s.m_strStaticDir = pathSetting(L"StaticDir", KORVEX_WEB_DIR "/static");
  s.m_strChartDir = pathSetting(L"ChartDir", KORVEX_WEB_DIR "/node_modules/echarts/dist");
  s.m_strPublicOrigin = text(L"PublicOrigin", "");
  s.m_strViewsFile = pathSetting(L"ViewsFile", "korvex-web-views.db");
  while (!s.m_strPublicOrigin.empty() && s.m_strPublicOrigin.back() == '/') s.m_strPublicOrigin.pop_back();
  return true;
}

std::vector<std::string> describeWebSettings(const WebSettings&, std::vector<std::string>& unknownKeys) {
  std::vector<std::string> lines;
  for (const wchar_t* key : kKeys) {
    std::optional<zelk::String> v = ReadIniValue(kSection, key);
    // Shows the value as the file has it, even one readWebSettings would refuse.
    lines.push_back(zelk::toUtf8(key) + " = " + (v ? zelk::toUtf8(*v) + " (from the file)" : std::string("(default)")));
  }
  for (const IniEntry& e : ReadIniEntries()) {
    // An entry without a key stands for its section. A foreign section is reported here by name,
    // and its keys are then passed over.
    if (e.key.empty()) {
      if (!IniNamesEqual(e.section, kSection)) unknownKeys.push_back("[" + zelk::toUtf8(e.section) + "]");
      continue;
    }
    if (!IniNamesEqual(e.section, kSection)) continue;
    bool known = false;
    // A key that readWebSettings reads but kKeys lacks would be reported as unknown, so a new
    // setting goes into both.
    for (const wchar_t* key : kKeys) known = known || IniNamesEqual(e.key, key);
    if (!known) unknownKeys.push_back(zelk::toUtf8(e.key));
  }
  return lines;
}

}  // namespace kx::web
