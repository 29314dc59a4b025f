// Reading the login password without it ever reaching the command line.
#pragma once

#include <string>

namespace kx::client {

// The password: the environment variable KORVEX_PASSWORD when set, else read
// from the terminal with echo off. False (with why in error) when neither is
// possible.
bool readPassword(const std::string& account, std::string& password, std::string& error);

// Overwrites the text before it is released.
void wipe(std::string& secret);

}  // namespace kx::client
