// The ini reader: the ini file beside the executable, named after it
// (KorvexSvr -> KorvexSvr.ini), read with the private-profile rules. Every
// read looks the key up anew; a missing file or key gives the default. Only
// the service reads it, once at start (service/settings.h).
#pragma once

#include <optional>
#include <string>

#include "framework/zelk_string.h"

// Text value, at most 258 characters; the default when the file, section or key is missing.
zelk::String ReadIniString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue);
// As ReadIniString; absent when the file, section or key is missing.
std::optional<zelk::String> ReadIniValue(const wchar_t* section, const wchar_t* key);
// Leading decimal digits of the value (0 when it starts with none); the default when missing.
int ReadIniInt(const wchar_t* section, const wchar_t* key, int defaultValue);

// The ini path in use: the executable's path with its extension replaced by
// ".ini" (or ".ini" appended), computed at the first read.
std::string IniPath();
// The ini path for an executable path: the extension of the file name
// replaced by ".ini", or ".ini" appended; a dot in a folder name does not count.
std::string IniPathFor(const std::string& exePath);
// Replaces the ini path (tests run the readers against their own files).
void SetIniPathForTesting(const std::string& path);
