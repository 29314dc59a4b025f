#include "service/settings.h"

#include "framework/ini_file.h"

std::vector<zelk::String> splitSettingList(const zelk::String& text) {
  std::vector<zelk::String> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(L',', pos);
    if (comma == zelk::String::npos) comma = text.size();
    zelk::String item = zelk::String(text.substr(pos, comma - pos)).trim();
    if (!item.empty()) out.push_back(item);
    pos = comma + 1;
  }
  return out;
}

ServerSettings readServerSettings() {
  ServerSettings s;
  s.serverName = ReadIniString(L"Setting", L"ServerName", L"Korvex Server");

  // Empty or missing: the host name, found by the network system.
  s.net.address = ReadIniString(L"Korvex Server", L"IP", L"");
  // Modulo 65536, as the port field takes it.
  s.net.port = static_cast<uint16_t>(ReadIniInt(L"Korvex Server", L"Port", 8060));
  s.net.peerKey = ReadIniString(L"Korvex Server", L"PeerKey", L"");
  s.net.maxUnsentBytes = ReadIniInt(L"Korvex Server", L"MaxUnsentBytes", NetSettings().maxUnsentBytes);
  s.net.maxOfRecvCmdQueue = ReadIniInt(L"Database", L"MaxOfRecvCmdQueue", 500);

  s.database.dataLinkFile = ReadIniValue(L"Database", L"Korvex");
  s.database.reattemptTime = ReadIniInt(L"Database", L"ReattemptTime", 60000);
  s.database.queryTimeout = ReadIniInt(L"Database", L"QueryTimeout", 120);
  s.database.exclusion.userIds = splitSettingList(ReadIniString(L"Database", L"ExcludeUserIds", L""));
  s.database.exclusion.phones = splitSettingList(ReadIniString(L"Database", L"ExcludePhones", L""));
  return s;
}
