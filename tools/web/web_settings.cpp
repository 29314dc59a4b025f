#include "tools/web/web_settings.h"

#include <filesystem>

#include "framework/ini_file.h"

namespace kx::web {

namespace {
const wchar_t* kSection = L"Korvex Web";

std::string text(const wchar_t* key, const std::string& fallback) {
  return zelk::toUtf8(ReadIniString(kSection, key, zelk::StringHelper::utf8ToWide(fallback).c_str()));
}

// A relative path is taken from the folder of the executable (and its ini).
std::string pathSetting(const wchar_t* key, const std::string& fallback) {
  std::string value = text(key, fallback);
  if (value.empty()) return value;
  std::filesystem::path p(value);
  if (p.is_relative()) p = std::filesystem::path(IniPath()).parent_path() / p;
  return p.lexically_normal().string();
}

bool port(const wchar_t* key, uint16_t fallback, uint16_t& out, std::string& error) {
  int v = ReadIniInt(kSection, key, fallback);
  if (v < 1 || v > 65535) {
    error = "setting " + zelk::toUtf8(key) + " is not a port (1 to 65535)";
    return false;
  }
  out = static_cast<uint16_t>(v);
  return true;
}
}  // namespace

bool readWebSettings(WebSettings& s, std::string& error) {
  s.m_strListen = text(L"Listen", s.m_strListen);
  s.m_strServerHost = text(L"ServerHost", s.m_strServerHost);
  if (!port(L"Port", s.m_iPort, s.m_iPort, error) || !port(L"ServerPort", s.m_iServerPort, s.m_iServerPort, error))
    return false;
  s.m_strCertificate = pathSetting(L"Certificate", "");
  s.m_strKey = pathSetting(L"Key", "");
  if (s.m_strCertificate.empty() != s.m_strKey.empty()) {
    error = "settings Certificate and Key go together: set both for HTTPS or neither";
    return false;
  }
  int idle = ReadIniInt(kSection, L"IdleTimeout", static_cast<int>(s.m_idleTimeout.count()));
  int query = ReadIniInt(kSection, L"QueryTimeout", static_cast<int>(s.m_queryTimeout.count()));
  if (idle < 1 || query < 1) {
    error = "settings IdleTimeout and QueryTimeout are seconds, at least 1";
    return false;
  }
  s.m_idleTimeout = std::chrono::seconds(idle);
  s.m_queryTimeout = std::chrono::seconds(query);
  s.m_iEditAuthority = ReadIniInt(kSection, L"EditAuthority", s.m_iEditAuthority);
  s.m_strStaticDir = pathSetting(L"StaticDir", KORVEX_WEB_DIR "/static");
  s.m_strChartDir = pathSetting(L"ChartDir", KORVEX_WEB_DIR "/node_modules/echarts/dist");
  s.m_strPublicOrigin = text(L"PublicOrigin", "");
  while (!s.m_strPublicOrigin.empty() && s.m_strPublicOrigin.back() == '/') s.m_strPublicOrigin.pop_back();
  return true;
}

}  // namespace kx::web
