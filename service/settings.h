// The server's settings: every key of the ini file (framework/ini_file.h),
// read once at start into the plain structs each part is built with.
#pragma once

#include "db/db_settings.h"
#include "framework/zelk_string.h"
#include "net/net_settings.h"

struct ServerSettings {
  // "Setting"/"ServerName": the service and log name.
  zelk::String serverName = L"Korvex Server";
  // "Setting"/"SpinMicros": how long each working thread watches for work
  // before it sleeps, in microseconds; 0 turns watching off. A busy server
  // then hands requests and replies between its threads without waking a
  // sleeping thread; an idle one spends this much processor time after each
  // piece of work.
  unsigned spinMicros = 50;
  NetSettings net;
  kx::DatabaseSettings database;
};

// Reads every key of the ini file; the default for each that is missing.
ServerSettings readServerSettings();

// "a, b,,c" -> "a", "b", "c": the items of a comma-separated list, trimmed, empty ones left out.
std::vector<zelk::String> splitSettingList(const zelk::String& text);
