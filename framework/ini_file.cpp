/*
 * Looks up settings in an ini file and lists its lines for checking. Each lookup reads and decodes
 * the whole file again, then scans it line by line for the first matching section and key; the
 * text and integer readers differ only in how they treat the raw value found. The listing uses the
 * same decoding and name rules but also reports what a lookup would pass over. One mutex guards
 * the path and the name of the last encoding, and it is not held while the file is read.
 */
#include "framework/ini_file.h"

#include <cwctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "framework/text_encoding.h"
#include "framework/zelk_service.h"

namespace {

// Longest text value handed out: the 259-character buffer of the readers,
// less its terminating zero.
constexpr size_t kMaxValue = 258;

std::mutex g_pathLock;
std::optional<std::string> g_iniPath;  // guarded by g_pathLock
std::string g_encoding = "UTF-8";       // of the file as last read; guarded by g_pathLock

// Takes g_pathLock, which is not recursive, so a caller must not hold it.
void noteEncoding(const char* name) {
  std::lock_guard<std::mutex> g(g_pathLock);
  g_encoding = name;
}

// CR and LF are missing here because the scanners split lines at them first.
bool isBlank(wchar_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0x1A; }

// Returns a view into the caller's text, which must outlive it.
std::wstring_view trimBlanks(std::wstring_view v) {
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
  return v;
}

wchar_t lowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// The ASCII comparison comes first so that plain letters match whatever the locale; towlower adds
// the other letters the locale knows.
bool equalsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i]) && std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The file as wide text: UTF-16LE with its BOM, otherwise UTF-8 with or
// without BOM, and bytes that are not UTF-8 as GB18030 (what a Chinese
// Windows editor saves as "ANSI"). Empty when the file cannot be read.
std::optional<std::wstring> readIniText(const std::string& path) {
  // Binary, so that no line-end translation alters the bytes before the encoding is known.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Starts behind the two BOM bytes and joins pairs low byte first: 41 00 becomes 0x0041. An odd
    // last byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    noteEncoding("UTF-16LE");
    return zelk::StringHelper::utf16ToWide(units);
  }
  std::string_view body(bytes);
  // Left in place, the BOM would stand before a '[' on the first line and hide that section
  // header.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  std::string decoded, failure;
  // UTF-8 is tested first because many UTF-8 byte sequences also decode as GB18030, to the wrong
  // characters.
  if (!zelk::isValidUtf8(body) && zelk::decodeText("GB18030", body, decoded, failure)) {
    noteEncoding("GB18030");
    return zelk::StringHelper::utf8ToWide(decoded);
  }
  noteEncoding(zelk::isValidUtf8(body) ? "UTF-8" : "neither UTF-8 nor GB18030");
  return zelk::StringHelper::utf8ToWide(body);
}

// The raw value of section/key: the first section of that name, and in it
// the first key of that name. Absent when the file, section or key is.
std::optional<std::wstring> lookUp(const wchar_t* section, const wchar_t* key) {
  std::optional<std::wstring> text = readIniText(IniPath());
  if (!text) return std::nullopt;
  // Names are trimmed as those in the file are; null counts as an empty name.
  const std::wstring_view wantSection = trimBlanks(section ? section : L"");
  const std::wstring_view wantKey = trimBlanks(key ? key : L"");

  enum { Before, Inside, After } state = Before;
  std::wstring_view rest(*text);
  while (!rest.empty() && state != After) {
    // CR LF gives an extra empty line here, which is skipped; this scan needs no line numbers.
    size_t end = rest.find_first_of(L"\r\n");
    std::wstring_view line = trimBlanks(rest.substr(0, end));
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    // Only a ';' at the start of a line makes a comment: "Port=80 ; web" has the value "80 ; web".
    if (line.empty() || line.front() == L';') continue;
    if (line.front() == L'[') {
      // The last ']' closes the name, so "[a]b]" names the section "a]b", and text behind it is
      // ignored.
      size_t close = line.rfind(L']');
      if (close == std::wstring_view::npos) continue;  // not a header: an unreadable line
      bool match = equalsNoCase(trimBlanks(line.substr(1, close - 1)), wantSection);
      // Any next header ends the search, even one repeating the wanted name, so keys in a second
      // section of that name are not found.
      if (state == Inside) state = After;  // only the first section of the name is searched
      else if (match) state = Inside;
      continue;
    }
    if (state != Inside) continue;
    // The first '=' separates, so "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) continue;
    if (!equalsNoCase(trimBlanks(line.substr(0, eq)), wantKey)) continue;
    return std::wstring(trimBlanks(line.substr(eq + 1)));
  }
  return std::nullopt;
}

// Removes one matching pair only. Callers trim first, so blanks inside the quotes survive; a lone
// quote character stays.
std::wstring stripQuotes(std::wstring v) {
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string IniPathFor(const std::string& exePath) {
  size_t slash = exePath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The last dot counts only inside the file name: in "/srv/v1.2/app" it is at 7 and the name
  // starts at 10, so the result is "/srv/v1.2/app.ini".
  size_t dot = exePath.rfind('.');
  if (dot != std::string::npos && dot >= nameStart) return exePath.substr(0, dot) + ".ini";
  return exePath + ".ini";
}

std::string IniPath() {
  std::lock_guard<std::mutex> g(g_pathLock);
  if (!g_iniPath) {
    // Computed under the lock and then kept. Without a slash, npos + 1 wraps to 0 and the whole
    // name is used.
    const std::string exeIni = IniPathFor(zelk::executablePath());
    // Named after the executable, in the server folder.
    g_iniPath = zelk::serverFolder() + "/" + exeIni.substr(exeIni.rfind('/') + 1);
  }
  return *g_iniPath;
}

void SetIniPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> g(g_pathLock);
  g_iniPath = path;
}

// A key that is present but empty gives an empty text, not the default. The default is cut to the
// same length, but its quotes stay.
zelk::String ReadIniString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) {
  std::optional<zelk::String> value = ReadIniValue(section, key);
  if (value) return *value;
  std::wstring fallback(defaultValue ? defaultValue : L"");
  if (fallback.size() > kMaxValue) fallback.resize(kMaxValue);
  return zelk::String(std::move(fallback));
}

std::optional<zelk::String> ReadIniValue(const wchar_t* section, const wchar_t* key) {
  std::optional<std::wstring> raw = lookUp(section, key);
  if (!raw) return std::nullopt;
  // Quotes go before the cut, so a quoted value of 260 characters keeps all 258 inside.
  std::wstring value = stripQuotes(std::move(*raw));
  if (value.size() > kMaxValue) value.resize(kMaxValue);
  return zelk::String(std::move(value));
}

// Text that does not start with a number gives 0, not the default: "12ab" is 12, "abc" is 0.
int ReadIniInt(const wchar_t* section, const wchar_t* key, int defaultValue) {
  std::optional<std::wstring> raw = lookUp(section, key);
  if (!raw) return defaultValue;
  std::wstring value = stripQuotes(std::move(*raw));
  // An empty value counts as missing, as for the private-profile integer reader.
  if (value.empty()) return defaultValue;
  size_t i = 0;
  while (i < value.size() && isBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == L'-' || value[i] == L'+')) negative = value[i++] == L'-';
  // Digits accumulate modulo 2^32, as the system's integer reader does.
  uint32_t v = 0;
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1.
  for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) v = v * 10u + static_cast<uint32_t>(value[i] - L'0');
  if (negative) v = 0u - v;
  return static_cast<int>(v);
}

std::vector<IniEntry> ReadIniEntries() {
  std::vector<IniEntry> out;
  std::optional<std::wstring> text = readIniText(IniPath());
  if (!text) return out;
  std::wstring section;
  // Needed beside section, because a "[]" header also leaves the name empty.
  bool inSection = false;
  std::wstring_view rest(*text);
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find_first_of(L"\r\n");
    const std::wstring_view raw = rest.substr(0, end);
    const std::wstring_view line = trimBlanks(raw);
    // CR LF ends one line.
    size_t next = end == std::wstring_view::npos ? rest.size() : end + 1;
    if (end != std::wstring_view::npos && rest[end] == L'\r' && end + 1 < rest.size() && rest[end + 1] == L'\n') ++next;
    rest = rest.substr(next);
    if (line.empty() || line.front() == L';') continue;
    if (line.front() == L'[') {
      size_t close = line.rfind(L']');
      if (close == std::wstring_view::npos) {
        // The current section stays in force, as it does in lookUp, so the keys that follow still
        // belong to it.
        out.push_back({section, L"", std::wstring(line), number, IniEntry::Kind::Unreadable});
        continue;
      }
      section = std::wstring(trimBlanks(line.substr(1, close - 1)));
      inSection = true;
      out.push_back({section, L"", L"", number, IniEntry::Kind::Section});
      continue;
    }
    size_t eq = line.find(L'=');
    // Tested before inSection, so a line without '=' is Unreadable even ahead of the first
    // section.
    if (eq == std::wstring_view::npos) {
      out.push_back({section, L"", std::wstring(line), number, IniEntry::Kind::Unreadable});
      continue;
    }
    if (!inSection) {
      out.push_back({L"", std::wstring(trimBlanks(line.substr(0, eq))), std::wstring(line), number,
                     IniEntry::Kind::Outside});
      continue;
    }
    // Unquoted like a value that is read, but not cut to kMaxValue. Repeated sections and keys are
    // listed too, although a lookup takes only the first.
    out.push_back({section, std::wstring(trimBlanks(line.substr(0, eq))),
                   stripQuotes(std::wstring(trimBlanks(line.substr(eq + 1)))), number, IniEntry::Kind::Key});
  }
  return out;
}

// "UTF-8" until a file has been read; a file that cannot be opened leaves the earlier name.
std::string IniFileEncoding() {
  std::lock_guard<std::mutex> g(g_pathLock);
  return g_encoding;
}

// Compares as lookUp does but does not trim, so surrounding blanks count.
bool IniNamesEqual(const zelk::String& a, const zelk::String& b) { return equalsNoCase(a, b); }
