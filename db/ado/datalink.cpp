/*
 * Turns a Data Link file into what the client connects with: a SQLite path or an ODBC connection
 * string. loadDataLink reads the bytes, initStringOfFile decodes them and picks the one line that
 * counts, and dataLinkFromInitString splits that line into pairs and chooses the backend by
 * provider name. tokenize does the splitting throughout and remembers where each pair stood, so
 * that a string meant for ODBC can lose its Provider pair and otherwise stay as written. Nothing
 * is kept between calls, and input that cannot be used ends in a ClientFailure.
 */
#include "db/ado/datalink.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>

namespace zelk::ado {

namespace {

// Larger files are not Data Link files; reading them whole would only waste memory.
constexpr size_t kMaxFileBytes = 1 << 20;

// U+FEFF counts as blank, so a byte order mark left in decoded text is trimmed away with the
// spaces.
bool isBlank(wchar_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0xFEFF; }

std::wstring_view trimmed(std::wstring_view v) {
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
  return v;
}

bool equalsNoCase(std::wstring_view a, std::wstring_view b) {
  // Equal lengths are what makes indexing b by a's positions valid below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

String lowered(std::wstring_view v) {
  String out(v);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// One pair with the span of the text it came from (separator excluded).
struct RawPair {
  InitPair pair;
  size_t begin, end;
};

// Splits "key=value;..." into pairs in text order, duplicates included. Keys and unquoted values
// are trimmed; quoted ones keep their blanks and may contain ';'. For example, A=1; B="x;y" gives
// A with 1 and B with x;y.
std::vector<RawPair> tokenize(std::wstring_view s) {
  std::vector<RawPair> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t begin = i;
    size_t eq = i;
    while (eq < s.size() && s[eq] != '=' && s[eq] != ';') ++eq;
    if (eq >= s.size() || s[eq] == ';') {  // a segment without '=' carries nothing
      i = eq + 1;
      continue;
    }
    String key(trimmed(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < s.size() && isBlank(s[i]) && s[i] != ';') ++i;
    String value;
    // At the end of the text this is 0, so "Key=" takes the unquoted branch and yields an empty
    // value.
    wchar_t open = i < s.size() ? s[i] : 0;
    if (open == '"' || open == '\'' || open == '{') {
      wchar_t close = open == '{' ? '}' : open;
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          // A doubled closing character stands for one literal character: "a""b" reads as a"b, and
          // {a}}b} as a}b.
          if (i + 1 < s.size() && s[i + 1] == close) {
            value.push_back(close);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(s[i++]);
      }
      while (i < s.size() && s[i] != ';') ++i;  // blanks after the closing quote
    } else {
      size_t vEnd = i;
      while (vEnd < s.size() && s[vEnd] != ';') ++vEnd;
      value = String(trimmed(s.substr(i, vEnd - i)));
      i = vEnd;
    }
    // i stands on the ';' or at the end of the text, so the span leaves the separator out. A pair
    // with an empty key, such as "=x", is dropped.
    if (!key.empty()) out.push_back({{std::move(key), std::move(value)}, begin, i});
    ++i;  // the ';'
  }
  return out;
}

// Provider name without its version suffix ("SQLOLEDB.1" -> "sqloledb").
String providerName(const String& provider) {
  String name = lowered(trimmed(provider));
  size_t dot = name.rfind('.');
  // Only an all-digit suffix after the last dot is cut; a name ending in a dot keeps it.
  if (dot != String::npos && dot + 1 < name.size()) {
    bool digits = true;
    for (size_t k = dot + 1; k < name.size(); ++k) digits = digits && std::iswdigit(name[k]);
    if (digits) name.erase(dot);
  }
  return name;
}

// "first key: <key>" of an init string, cut short; never a value.
String firstKeyNote(const std::vector<RawPair>& raw) {
  constexpr size_t kMaxKey = 32;
  if (raw.empty()) return L"first key: none";
  const String& key = raw.front().pair.key;
  return key.size() > kMaxKey ? L"first key: " + String(key.substr(0, kMaxKey)) + L"..." : L"first key: " + key;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Translates OLE DB keys into ODBC ones: Initial Catalog becomes Database, User ID becomes UID,
// Password becomes PWD. Keys missing from the file are left out, except that Server is written
// even when empty and Driver falls back to FreeTDS.
String sqlServerConnection(const std::vector<InitPair>& pairs) {
  auto get = [&](const wchar_t* key) {
    const String* v = findInitValue(pairs, key);
    return v ? *v : String();
  };
  String driver = get(L"Driver");
  if (driver.empty()) driver = L"FreeTDS";
  const bool freetds = lowered(driver).contains(L"freetds");
  String server = get(L"Data Source");
  String braced = L"{";
  // A '}' inside the driver name is doubled, as it would otherwise end the braced value early.
  for (wchar_t c : driver) braced += c == '}' ? String(L"}}") : String(1, c);
  String out = L"Driver=" + braced + L"};";
  if (freetds) {
    // FreeTDS takes the port as its own key and knows no "tcp:" prefix.
    if (startsWith(lowered(server), L"tcp:")) server.erase(0, 4);
    // With FreeTDS, "tcp:db1,1433" ends up as Server=db1;Port=1433; while other drivers get the
    // data source unsplit.
    size_t comma = server.find(',');
    String port;
    if (comma != String::npos) {
      port = String(trimmed(std::wstring_view(server).substr(comma + 1)));
      server = String(trimmed(std::wstring_view(server).substr(0, comma)));
    }
    out += L"Server=" + odbcValue(server) + L";";
    if (!port.empty()) out += L"Port=" + odbcValue(port) + L";";
  } else {
    out += L"Server=" + odbcValue(server) + L";";
  }
  if (const String* db = findInitValue(pairs, L"Initial Catalog")) out += L"Database=" + odbcValue(*db) + L";";
  if (const String* uid = findInitValue(pairs, L"User ID")) out += L"UID=" + odbcValue(*uid) + L";";
  if (const String* pwd = findInitValue(pairs, L"Password")) out += L"PWD=" + odbcValue(*pwd) + L";";
  if (freetds) out += L"TDS_Version=7.4;";
  return out;
}

// The init string less its Provider pair, for ODBC as it stands.
String odbcPassThrough(std::wstring_view init, const std::vector<RawPair>& raw) {
  // Extended Properties, when present, is taken as the entire ODBC string and the other pairs are
  // ignored.
  for (const RawPair& p : raw)
    if (equalsNoCase(p.pair.key, L"Extended Properties")) return p.pair.value;
  String out;
  size_t from = 0;
  for (const RawPair& p : raw) {
    if (!equalsNoCase(p.pair.key, L"Provider")) continue;
    out.append(init.substr(from, p.begin - from));
    // Skips the separator along with the pair: "Provider=MSDASQL.1;DSN=pay" has its pair at 0 to
    // 18, so copying resumes at 19 and gives "DSN=pay".
    from = p.end < init.size() ? p.end + 1 : init.size();
  }
  out.append(init.substr(from));
  return String(trimmed(out));
}

// psqlODBC keeps a statement's whole result in memory unless it fetches
// through a cursor; a scan of a month of pay rows would then cost hundreds of
// megabytes before its first row is read. The init string's own setting wins.
String withStreamingRows(String connection) {
  const std::vector<InitPair> pairs = [&] {
    std::vector<InitPair> out;
    for (RawPair& p : tokenize(connection)) out.push_back(std::move(p.pair));
    return out;
  }();
  const String* driver = findInitValue(pairs, L"Driver");
  // The driver is recognised only by a Driver key in the string; one that names just a DSN passes
  // through unchanged.
  if (!driver || !lowered(*driver).contains(L"postgresql")) return connection;
  if (findInitValue(pairs, L"UseDeclareFetch")) return connection;
  if (!connection.empty() && connection.back() != L';') connection += L";";
  connection += L"UseDeclareFetch=1;";
  if (!findInitValue(pairs, L"Fetch")) connection += L"Fetch=10000;";
  return connection;
}

}  // namespace

std::vector<InitPair> parseInitString(std::wstring_view text) {
  std::vector<InitPair> out;
  for (RawPair& p : tokenize(text)) out.push_back(std::move(p.pair));
  return out;
}

// The first of several equal keys wins. The pointer refers into pairs, so it is valid only while
// that vector lives unchanged.
const String* findInitValue(const std::vector<InitPair>& pairs, std::wstring_view key) {
  for (const InitPair& p : pairs)
    if (equalsNoCase(p.key, key)) return &p.value;
  return nullptr;
}

// Decodes by byte order mark, UTF-16 in either order or else UTF-8, and returns the first line
// that is not blank, a [section] header or a ';' comment. Later lines are ignored; with no such
// line the result is empty.
String initStringOfFile(const std::string& bytes) {
  String text;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool little = b[0] == 0xFF;
    std::u16string units;
    units.reserve(n / 2);
    // Starts behind the two mark bytes and drops an odd last byte. In little-endian order the
    // bytes 41 00 give 0x0041, the letter A.
    for (size_t i = 2; i + 1 < n; i += 2)
      units.push_back(static_cast<char16_t>(little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1])));
    text = StringHelper::utf16ToWide(units);
  } else {
    size_t skip = (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ? 3 : 0;
    text = StringHelper::utf8ToWide(std::string_view(bytes).substr(skip));
  }
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == String::npos) nl = text.size();
    std::wstring_view line = trimmed(std::wstring_view(text).substr(pos, nl - pos));
    if (!line.empty() && line.front() != '[' && line.front() != ';') return String(line);
    // On the last line nl equals text.size(), so pos moves past the end and the loop stops.
    pos = nl + 1;
  }
  return {};
}

DataLink dataLinkFromInitString(std::wstring_view initString, const std::string& folder) {
  const std::vector<RawPair> raw = tokenize(initString);
  std::vector<InitPair> pairs;
  for (const RawPair& p : raw) pairs.push_back(p.pair);
  const String* provider = findInitValue(pairs, L"Provider");
  const String name = provider ? providerName(*provider) : String();
  DataLink link;
  if (name == L"sqlite" || name == L"sqlite3") {
    const String* source = findInitValue(pairs, L"Data Source");
    if (!source || source->empty())
      throw ClientFailure(L"Data Link file names no database: ", String(L"Provider=SQLite without Data Source"));
    std::string path = StringHelper::wideToUtf8(*source);
    // A relative database path counts from the Data Link file's folder, not the working directory:
    // pay.db in /etc/zelk becomes /etc/zelk/pay.db.
    if (path.front() != '/') path = (folder.empty() ? std::string(".") : folder) + "/" + path;
    link.kind = DataLink::Kind::SQLite;
    link.sqlitePath = path;
  } else if (startsWith(name, L"sqloledb") || startsWith(name, L"sqlncli") || startsWith(name, L"msoledbsql")) {
    link.kind = DataLink::Kind::Odbc;
    link.odbcConnection = sqlServerConnection(pairs);
  } else if (name == L"msdasql") {
    link.kind = DataLink::Kind::Odbc;
    link.odbcConnection = withStreamingRows(odbcPassThrough(initString, raw));
  } else {
    // A mistyped file may hold its credentials anywhere, even inside what
    // reads as the provider's value: name only the first key.
    throw ClientFailure(L"Provider cannot be found. It may not be properly installed. ", firstKeyNote(raw));
  }
  return link;
}

DataLink loadDataLink(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because the string building below may change errno.
    const int err = errno;
    throw ClientFailure(L"Data Link file cannot be read: ",
                        StringHelper::utf8ToWide(path + ": " + std::strerror(err)));
  }
  std::string bytes;
  char buf[4096];
  // The last, short block makes read() fail but still leaves a count, so gcount() keeps it from
  // being lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxFileBytes)
      throw ClientFailure(L"Data Link file cannot be read: ", StringHelper::utf8ToWide(path + ": too large"));
  }
  if (in.bad())
    throw ClientFailure(L"Data Link file cannot be read: ", StringHelper::utf8ToWide(path + ": read error"));
  const String init = initStringOfFile(bytes);
  if (init.empty())
    throw ClientFailure(L"Data Link file holds no connection string: ", StringHelper::utf8ToWide(path));
  const size_t slash = path.rfind('/');
  // The folder of "/pay.udl" is "/", which a plain cut at the slash would leave empty; a bare
  // "pay.udl" gives ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  return dataLinkFromInitString(init, folder);
}

// Returns only the File Name value, or an empty string without one, so other pairs of the
// connection string do not reach the caller's log line.
std::string dataLinkPathOf(const String& connectionString) {
  const std::vector<InitPair> pairs = parseInitString(connectionString);
  const String* file = findInitValue(pairs, L"File Name");
  return file ? StringHelper::wideToUtf8(*file) : std::string();
}

// Braces a value only when ODBC would misread it bare: blanks at either end, or a ';' or brace
// inside. A closing brace is doubled, so a;b} becomes {a;b}}}.
String odbcValue(const String& value) {
  bool brace = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
  for (wchar_t c : value) brace = brace || c == ';' || c == '{' || c == '}';
  if (!brace) return value;
  String out = L"{";
  for (wchar_t c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

}  // namespace zelk::ado
