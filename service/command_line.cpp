/*
 * Turns the argument list into a CommandLine in two passes. The first lifts -C and its folder out
 * from wherever they stand, so the second can take the first remaining argument as the mode and
 * match the rest against what that mode accepts. The first error ends the parse.
 */
#include "service/command_line.h"

const char* const kUsage =
    "usage: KorvexSvr [-C FOLDER] [MODE]\n"
    "  (no mode)                       run in the console until SIGINT, SIGTERM or SIGHUP\n"
    "  -service                        run as the main process of the systemd unit\n"
    "  -install [NAME] [--user USER]   write and enable the unit NAME.service (NAME: the ini's ServerName)\n"
    "  -uninstall [NAME]               disable and remove the unit\n"
    "  -check                          check the settings, databases, data files, ports and log folder\n"
    "  --version                       print the version\n"
    "  --help, -h                      print this text\n"
    "  -C FOLDER                       the server folder: settings, Data Link files, data files, logs/\n"
    "                                  (default: the executable's folder)\n"
    "exit codes: 0 done, 1 could not serve, 2 -install or -uninstall failed, 3 -check found a problem,\n"
    "            64 bad command line\n";

namespace {

// Starts from a fresh CommandLine, so a folder or name read before the error is dropped.
CommandLine bad(std::string why) {
  CommandLine c;
  c.mode = RunMode::Bad;
  c.error = std::move(why);
  return c;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& all) {
  CommandLine line;
  std::vector<std::string> args;
  bool folderGiven = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != "-C") {
      args.push_back(all[i]);
      continue;
    }
    if (folderGiven) return bad("-C is given twice");
    // An empty folder is refused because an empty CommandLine::folder already means that -C was
    // not given.
    if (i + 1 >= all.size() || all[i + 1].empty()) return bad("-C needs the server folder");
    line.folder = all[++i];
    folderGiven = true;
  }
  const std::string mode = args.empty() ? std::string() : args[0];
  if (mode == "--help" || mode == "-h" || mode == "-help") line.mode = RunMode::Help;
  else if (mode == "--version" || mode == "-version") line.mode = RunMode::Version;
  else if (mode.empty()) line.mode = RunMode::Console;
  else if (mode == "-service") line.mode = RunMode::Service;
  else if (mode == "-check") line.mode = RunMode::Check;
  else if (mode == "-install") line.mode = RunMode::Install;
  else if (mode == "-uninstall") line.mode = RunMode::Uninstall;
  else return bad("unknown argument \"" + mode + "\"");

  // Allows one service name: "-install A --user bob" gives name A and user bob, while "-install A
  // B" is refused at B. Modes other than -install and -uninstall take no arguments, so "--help x"
  // is refused too.
  bool named = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (line.mode == RunMode::Install && args[i] == "--user") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return bad("--user needs a user name");
      line.user = args[++i];
    } else if ((line.mode == RunMode::Install || line.mode == RunMode::Uninstall) && !named && !args[i].empty() &&
               args[i][0] != '-') {
      line.name = args[i];
      named = true;
    } else {
      return bad("unexpected argument \"" + args[i] + "\" after " + mode);
    }
  }
  return line;
}
