// The server's settings: every key of the ini file (framework/ini_file.h),
// read once at start into the plain structs each part is built with.
#pragma once

#include "db/db_settings.h"
#include "framework/zelk_string.h"
#include "net/net_settings.h"

#include <vector>

#include "framework/zelk_log.h"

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
  zelk::LogSettings log;
  // "Setting"/"LogToStderr": in -service mode, whether lines also go to
  // standard error (the journal) besides the daily file. Default 0.
  bool logToStderrAsService = false;
  // "Metrics"/"Listen": host:port of the listener of /healthz, /readyz and
  // /metrics; empty (the default): no listener.
  zelk::String metricsListen;
};

// One key as the server read it: the value it uses, whether it came from
// the file, and a warning where the file says something the server reads
// otherwise (a number with other characters, a port beyond 65535).
struct SettingRead {
  zelk::String section, key, value;
  bool fromFile = false;
  zelk::String warning;
};

// Reads every key of the ini file; the default for each that is missing.
// reads (optional) gets every key read; warnings (optional) the lines about
// the file: keys and sections the server does not know, numbers that read
// otherwise than written.
ServerSettings readServerSettings(std::vector<SettingRead>* reads = nullptr,
                                  std::vector<zelk::String>* warnings = nullptr);

// "a, b,,c" -> "a", "b", "c": the items of a comma-separated list, trimmed, empty ones left out.
std::vector<zelk::String> splitSettingList(const zelk::String& text);
