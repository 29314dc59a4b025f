// The server's settings: every key of the ini file (framework/ini_file.h),
// read once at start into the plain structs each part is built with.
#pragma once

#include "db/db_settings.h"
#include "framework/zelk_string.h"
#include "net/net_settings.h"

struct ServerSettings {
  // "Setting"/"ServerName": the service and log name.
  zelk::String serverName = L"Korvex Server";
  NetSettings net;
  kx::DatabaseSettings database;
};

// Reads every key of the ini file; the default for each that is missing.
ServerSettings readServerSettings();

// "a, b,,c" -> "a", "b", "c": the items of a comma-separated list, trimmed, empty ones left out.
std::vector<zelk::String> splitSettingList(const zelk::String& text);
