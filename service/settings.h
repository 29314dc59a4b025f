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
  // "Korvex Server"/"Workers": query workers, each with its own two
  // database connections; 1 answers every request in arrival order.
  int32_t workers = 4;
  // "Korvex Server"/"AnswerCheapAtOnce": with several workers, a cheap
  // request (no database, no edit: types 1, 12, 14, 29) of a connection with
  // nothing waiting or running is answered on the network thread, without
  // a hand-off to the quick lane and back. 0 turns it off.
  bool answerCheapAtOnce = true;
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

// Something the ini file says that the server reads otherwise than
// written, or not at all, with the file's line ("KorvexSvr.ini line 3:
// Port=80x70 reads as 80"). The server warns about each at start; -check
// fails on those with failsCheck.
struct SettingNote {
  zelk::String text;
  bool failsCheck = true;
  int line = 0;  // of the ini file; 0 for the file as a whole
};

// Reads every key of the ini file; the default for each that is missing.
// reads (optional) gets every key read; notes (optional) what the file
// says that is read otherwise or not at all: numbers that read otherwise
// than written, keys and sections the server does not know, lines that are
// neither a section nor key=value, keys before the first section, and a
// file that is not UTF-8 (read as GB18030; not a check failure).
ServerSettings readServerSettings(std::vector<SettingRead>* reads = nullptr,
                                  std::vector<SettingNote>* notes = nullptr);

// "a, b,,c" -> "a", "b", "c": the items of a comma-separated list, trimmed, empty ones left out.
std::vector<zelk::String> splitSettingList(const zelk::String& text);
