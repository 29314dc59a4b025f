#include "service/settings.h"

#include <algorithm>

#include "framework/ini_file.h"
#include "framework/zelk_log.h"

namespace {
// Watching longer than a millisecond would only burn the processor: a
// sleeping thread is woken in far less.
constexpr int kMaxSpinMicros = 1000;
}  // namespace

std::vector<zelk::String> splitSettingList(const zelk::String& text) {
  std::vector<zelk::String> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(L',', pos);
    if (comma == zelk::String::npos) comma = text.size();
    zelk::String item = zelk::String(text.substr(pos, comma - pos)).trim();
    if (!item.empty()) out.push_back(item);
    pos = comma + 1;
  }
  return out;
}

namespace {

// Reads keys and keeps what it read, for the check and the start warnings.
class Reader {
 public:
  zelk::String text(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) {
    std::optional<zelk::String> v = ReadIniValue(section, key);
    zelk::String value = v ? *v : zelk::String(defaultValue);
    m_reads.push_back({section, key, value, v.has_value(), L""});
    return value;
  }
  std::optional<zelk::String> optionalText(const wchar_t* section, const wchar_t* key, const wchar_t* shownDefault) {
    std::optional<zelk::String> v = ReadIniValue(section, key);
    m_reads.push_back({section, key, v ? *v : zelk::String(shownDefault), v.has_value(), L""});
    return v;
  }
  // bits: 16 for a port, taken modulo 65536; 32 otherwise.
  int integer(const wchar_t* section, const wchar_t* key, int defaultValue, int bits = 32) {
    std::optional<zelk::String> raw = ReadIniValue(section, key);
    int value = ReadIniInt(section, key, defaultValue);
    if (bits == 16) value = static_cast<uint16_t>(value);
    SettingRead read{section, key, zelk::wformat(L"%d", value), raw.has_value() && !raw->empty(), L""};
    if (read.fromFile && zelk::String(*raw).trim() != read.value)
      read.warning = zelk::wformat(L"%s=%s reads as %d", key, *raw, value);
    m_reads.push_back(read);
    return value;
  }
  std::vector<SettingRead> m_reads;
};

}  // namespace

namespace {

// "KorvexSvr.ini line 3: " before a note about that line.
zelk::String lineNote(const IniEntry& e, const zelk::String& text) {
  const std::string path = IniPath();
  return zelk::wformat(L"%s line %d: %s", zelk::StringHelper::utf8ToWide(path.substr(path.rfind('/') + 1)), e.line, text);
}

// The line a read key came from: the first section of its name, and in it
// the first key of its name, as the reader finds it.
const IniEntry* lineOf(const std::vector<IniEntry>& entries, const SettingRead& read) {
  bool inside = false, seen = false;
  for (const IniEntry& e : entries) {
    if (e.kind == IniEntry::Kind::Section) {
      if (inside) return nullptr;
      inside = !seen && IniNamesEqual(e.section, read.section);
      seen = seen || inside;
    } else if (inside && e.kind == IniEntry::Kind::Key && IniNamesEqual(e.key, read.key)) {
      return &e;
    }
  }
  return nullptr;
}

// What the file says that the server reads otherwise or not at all.
std::vector<SettingNote> fileNotes(const std::vector<SettingRead>& reads) {
  std::vector<SettingNote> notes;
  const std::vector<IniEntry> entries = ReadIniEntries();
  const std::string encoding = IniFileEncoding();
  if (encoding != "UTF-8" && encoding != "UTF-16LE")
    notes.push_back({zelk::wformat(L"the ini file is not UTF-8: read as %s; save it as UTF-8",
                                   zelk::StringHelper::utf8ToWide(encoding)),
                     false});
  for (const SettingRead& read : reads) {
    if (read.warning.empty()) continue;
    const IniEntry* e = lineOf(entries, read);
    notes.push_back({e ? lineNote(*e, read.warning) : read.warning, true, e ? e->line : 0});
  }
  auto knownSection = [&](const zelk::String& section) {
    return std::any_of(reads.begin(), reads.end(), [&](const SettingRead& r) { return IniNamesEqual(r.section, section); });
  };
  std::vector<zelk::String> sections;  // seen so far
  bool repeated = false;                // the current section repeats an earlier name: never read
  for (const IniEntry& e : entries) {
    switch (e.kind) {
      case IniEntry::Kind::Section:
        repeated = std::any_of(sections.begin(), sections.end(),
                               [&](const zelk::String& seen) { return IniNamesEqual(seen, e.section); });
        sections.push_back(e.section);
        if (!knownSection(e.section))
          notes.push_back({lineNote(e, zelk::wformat(L"unknown section [%s] in the ini file", e.section)), true, e.line});
        else if (repeated)
          notes.push_back({lineNote(e, zelk::wformat(L"a second section [%s]: not read (the first of a name counts)",
                                                      e.section)),
                           true, e.line});
        break;
      case IniEntry::Kind::Key:
        // A key inside an unknown or repeated section is said once, by its header.
        if (knownSection(e.section) && !repeated && std::none_of(reads.begin(), reads.end(), [&](const SettingRead& r) {
              return IniNamesEqual(r.section, e.section) && IniNamesEqual(r.key, e.key);
            }))
          notes.push_back(
              {lineNote(e, zelk::wformat(L"unknown key %s in section [%s] of the ini file", e.key, e.section)), true,
               e.line});
        break;
      case IniEntry::Kind::Outside:
        notes.push_back(
            {lineNote(e, zelk::wformat(L"\"%s\" comes before any [section]: not read", e.value)), true, e.line});
        break;
      case IniEntry::Kind::Unreadable:
        notes.push_back(
            {lineNote(e, zelk::wformat(L"\"%s\" is neither a [section] nor key=value: not read", e.value)), true,
             e.line});
        break;
    }
  }
  // In the order of the file.
  std::stable_sort(notes.begin(), notes.end(), [](const SettingNote& a, const SettingNote& b) { return a.line < b.line; });
  return notes;
}

}  // namespace

ServerSettings readServerSettings(std::vector<SettingRead>* reads, std::vector<SettingNote>* notes) {
  ServerSettings s;
  Reader r;
  s.serverName = r.text(L"Setting", L"ServerName", L"Korvex Server");
  s.log.keepDays = r.integer(L"Setting", L"LogKeepDays", 30);
  s.logToStderrAsService = r.integer(L"Setting", L"LogToStderr", 0) == 1;
  const int spin = r.integer(L"Setting", L"SpinMicros", 50);
  s.spinMicros = static_cast<unsigned>(std::clamp(spin, 0, kMaxSpinMicros));
  if (spin != static_cast<int>(s.spinMicros))
    zelk::Log::warning(L"SpinMicros=%d is outside 0..%d; %d is used", spin, kMaxSpinMicros, static_cast<int>(s.spinMicros));
  s.net.spinMicros = s.spinMicros;

  // Empty or missing: the host name, found by the network system.
  s.net.address = r.text(L"Korvex Server", L"IP", L"");
  // Modulo 65536, as the port field takes it.
  s.net.port = static_cast<uint16_t>(r.integer(L"Korvex Server", L"Port", 8060, 16));
  s.net.peerKey = r.text(L"Korvex Server", L"PeerKey", L"");
  s.net.maxUnsentBytes = r.integer(L"Korvex Server", L"MaxUnsentBytes", NetSettings().maxUnsentBytes);
  s.net.maxOfRecvCmdQueue = r.integer(L"Database", L"MaxOfRecvCmdQueue", 500);
  s.workers = r.integer(L"Korvex Server", L"Workers", 4);
  s.answerCheapAtOnce = r.integer(L"Korvex Server", L"AnswerCheapAtOnce", 1) != 0;
  if (s.workers < 1 || s.workers > 64) {
    zelk::Log::warning(L"Korvex Server Workers = %d is outside 1..64, using 4", s.workers);
    s.workers = 4;
  }
  for (const zelk::String& address : splitSettingList(r.text(L"Korvex Server", L"LoginGuardExempt", L"")))
    s.net.loginGuardExempt.push_back(zelk::toUtf8(address));
  s.net.maxQueuedPerConnection = r.integer(L"Korvex Server", L"MaxQueuedPerConnection", 64);
  if (s.net.maxQueuedPerConnection < 1) {
    zelk::Log::warning(L"Korvex Server MaxQueuedPerConnection = %d is below 1, using 64", s.net.maxQueuedPerConnection);
    s.net.maxQueuedPerConnection = 64;
  }
  // One worker is the single lane: every request in arrival order.
  s.net.roundRobin = s.workers > 1;

  s.database.dataLinkFile = r.optionalText(L"Database", L"Korvex", L"Korvex.udl, Korvex_office.udl");
  s.database.reattemptTime = r.integer(L"Database", L"ReattemptTime", 60000);
  s.database.queryTimeout = r.integer(L"Database", L"QueryTimeout", 120);
  s.database.exclusion.userIds = splitSettingList(r.text(L"Database", L"ExcludeUserIds", L""));
  s.database.exclusion.phones = splitSettingList(r.text(L"Database", L"ExcludePhones", L""));

  s.metricsListen = r.text(L"Metrics", L"Listen", L"");

  // The peer key is a secret: shown only as set or not.
  for (SettingRead& read : r.m_reads)
    if (read.key == L"PeerKey" && !read.value.empty()) read.value = L"(set)";
  if (notes) *notes = fileNotes(r.m_reads);
  if (reads) *reads = std::move(r.m_reads);
  return s;
}
