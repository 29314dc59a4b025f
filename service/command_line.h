// KorvexSvr's command line: the mode, the server folder (-C FOLDER, given
// anywhere on the line) and the arguments of -install and -uninstall.
#pragma once

#include <string>
#include <vector>

enum class RunMode { Console, Service, Install, Uninstall, Check, Help, Version, Bad };

struct CommandLine {
  RunMode mode = RunMode::Console;
  std::string folder;  // -C FOLDER; empty: the executable's folder
  std::string name;    // service name of -install and -uninstall; empty: the ini's ServerName
  std::string user;    // --user of -install
  std::string error;   // why the line is Bad
};

// The arguments after the program name. A mode other than those listed in
// kUsage, an argument a mode does not take, or a -C without a folder gives
// RunMode::Bad with the reason.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kUsage;
