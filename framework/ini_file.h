// The ini reader: the ini file beside the executable, named after it
// (KorvexSvr -> KorvexSvr.ini), read with the private-profile rules. Every
// read looks the key up anew; a missing file or key gives the default. Only
// the service reads it, once at start (service/settings.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/zelk_string.h"

// Text value, at most 258 characters; the default when the file, section or key is missing.
zelk::String ReadIniString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue);
// As ReadIniString; absent when the file, section or key is missing.
std::optional<zelk::String> ReadIniValue(const wchar_t* section, const wchar_t* key);
// Leading decimal digits of the value (0 when it starts with none); the default when missing.
int ReadIniInt(const wchar_t* section, const wchar_t* key, int defaultValue);

// One line of the ini file that is neither blank nor a comment.
struct IniEntry {
  enum class Kind {
    Section,     // a section header; key empty
    Key,         // a key with its value, inside a section
    Outside,     // a key before the first section: never read; value holds the line
    Unreadable,  // neither a header nor key=value: never read; value holds the line
  };
  zelk::String section;
  zelk::String key;
  zelk::String value;
  int line = 0;  // 1 for the first line of the file
  Kind kind = Kind::Key;
};
// Every line of the file that says something, in file order (for the settings check).
std::vector<IniEntry> ReadIniEntries();
// The encoding the file was last read in: "UTF-8", "UTF-16LE" (with its
// BOM), "GB18030" (bytes that are not UTF-8), or "neither UTF-8 nor
// GB18030" (read as UTF-8, bad bytes replaced).
std::string IniFileEncoding();
// Section and key names match without regard to letter case.
bool IniNamesEqual(const zelk::String& a, const zelk::String& b);

// The ini path in use: the server folder (zelk::serverFolder) and the
// executable's file name with its extension replaced by ".ini" (or ".ini"
// appended), computed at the first read.
std::string IniPath();
// The ini path for an executable path: the extension of the file name
// replaced by ".ini", or ".ini" appended; a dot in a folder name does not count.
std::string IniPathFor(const std::string& exePath);
// Replaces the ini path (tests run the readers against their own files).
void SetIniPathForTesting(const std::string& path);
