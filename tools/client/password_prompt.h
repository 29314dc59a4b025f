// Reading the login password without it ever reaching the command line.
#pragma once

#include <string>

namespace kx::client {

// The password: with fromStdin the first line of standard input (for
// scripts: `pass show x | korvex-query --password-stdin ...`); else the
// environment variable KORVEX_PASSWORD when set, else read from the terminal
// with echo off. False (with why in error) when none is possible.
bool readPassword(const std::string& account, bool fromStdin, std::string& password, std::string& error);

// Overwrites the text before it is released.
void wipe(std::string& secret);

}  // namespace kx::client
