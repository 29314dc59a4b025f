/*
 * Turns command-line words into request field values and prints replies as CSV, an aligned table
 * or the type list. On the way in, splitArgs parts the client's own options from the field pairs,
 * which setFieldsFromText matches by readableName and converts with valueFromText. On the way out,
 * toCsv and toTable both flatten the scalars with collectScalars, but toCsv builds columns from
 * the reply itself while toTable takes its rows from withRows. The only state that outlives a call
 * is the constant table in ownOptions, read by splitArgs and fieldOption.
 */
#include "tools/client/client_fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "proto/field_docs.h"

namespace kx::client {

std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool readsAsNumber(const std::string& s) {
  // One sign is skipped, then digits with at most one dot must follow: "5." and ".5" pass,
  // "1.2.3", "+" and "." do not.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits) {
      // An exponent counts only after a digit and must run to the end with a digit of its own:
      // "1e5" passes, "e5", "1e+" and "1e5x" fail.
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j >= s.size()) return false;
      for (; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
      return true;
    } else {
      return false;
    }
  }
  return digits;
}

std::string spreadsheetSafe(const std::string& s) {
  // The number test lets negative amounts through: "-12" stays as it is, while "-1+2" fails at the
  // second sign and becomes "'-1+2".
  if (!s.empty() && std::strchr("=+-@\t\r", s[0]) && !readsAsNumber(s)) return "'" + s;
  return s;
}

namespace {
// Options of korvex-query itself, each with whether it takes a value.
const std::map<std::string, bool>& ownOptions() {
  // A new long option of the client must be entered here, or splitArgs takes it for a record
  // field. The flag tells splitArgs whether the next word is the option's value.
  static const std::map<std::string, bool> kOwn = {
      {"--host", true},         {"-h", true},           {"--port", true},    {"-p", true},
      {"--account", true},      {"-U", true},           {"--format", true},  {"--timeout", true},
      {"--json", true},         {"--product-type", true}, {"--help", false}, {"--version", false},
      {"--split", true},
      {"--password-stdin", false}, {"--bom", false}, {"--field-table", false},
  };
  return kOwn;
}

// A cell's text: numbers as they are, texts spreadsheet-safe.
std::string plainText(const nlohmann::ordered_json& v) {
  // A number such as -5 is dumped without the guard, and a list becomes JSON text. toCsv quotes
  // afterwards, so an added ' ends up inside the quotes.
  if (!v.is_string()) return v.dump();
  return spreadsheetSafe(v.get_ref<const std::string&>());
}

// Scalars and nested records of the reply, flattened, under readable names.
void collectScalars(const nlohmann::ordered_json& o, const std::string& prefix,
                    std::vector<std::pair<std::string, std::string>>& out) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    std::string name = prefix + readableName(it.key());
    // The prefix grows with each level, so m_iDays inside m_Range comes out as "range.days". Lists
    // are passed over, since the callers lay out the reply's own lists as columns.
    if (it->is_object())
      collectScalars(*it, name + ".", out);
    else if (!it->is_array())
      out.emplace_back(name, plainText(*it));
  }
}

// A value with the keys of its records readably named.
nlohmann::ordered_json readablyNamed(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[readableName(it.key())] = readablyNamed(*it);
    return out;
  }
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(readablyNamed(e));
    return out;
  }
  return v;
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string readableName(const std::string& fieldName) {
  std::string_view n = fieldName;
  if (n.rfind("m_", 0) == 0)
    n.remove_prefix(2);
  else if (n.rfind("_", 0) == 0)
    n.remove_prefix(1);
  // The type letters: only when a capital follows, so "m_Error" keeps its word.
  for (std::string_view prefix : {"str", "vec", "i", "b", "f"}) {
    // The size test comes first so that the look at the following capital stays inside the text;
    // the break drops one prefix at most.
    if (n.size() > prefix.size() && n.rfind(prefix, 0) == 0 && isUpper(n[prefix.size()])) {
      n.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    if (isUpper(c) && i > 0) {
      const char before = n[i - 1];
      const bool wordEnds = isLower(before) || isDigit(before);
      const bool acronymEnds = isUpper(before) && i + 1 < n.size() && isLower(n[i + 1]);
      if (wordEnds || acronymEnds) out += '-';
    }
    out += isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool isOwnOption(const std::string& option) { return ownOptions().count(option) != 0; }

std::string fieldOption(const std::string& fieldName) {
  // m_strFormat would read as "--format", which splitArgs keeps for the client, so the field is
  // offered as "--m_strFormat"; setFieldsFromText accepts the full name too.
  const std::string readable = "--" + readableName(fieldName);
  return isOwnOption(readable) ? "--" + fieldName : readable;
}

std::string fieldListText(const std::vector<std::pair<std::string, std::string>>& fields) {
  if (fields.empty()) return "it has no fields";
  std::string out = "its fields:";
  for (size_t i = 0; i < fields.size(); ++i)
    out += (i ? ", " : " ") + fieldOption(fields[i].first) + " (" + fields[i].first + ")";
  return out;
}

nlohmann::json valueFromText(const std::string& field, FieldKind kind, const std::string& text) {
  auto bad = [&](const char* want) -> std::invalid_argument {
    return std::invalid_argument("field " + field + ": \"" + text + "\" is not " + want);
  };
  const char* b = text.data();
  const char* e = b + text.size();
  switch (kind) {
    case FieldKind::Text:
      return text;
    case FieldKind::I32: {
      int32_t v = 0;
      // std::from_chars takes a minus but no plus, so a leading plus is stepped over. "12x" stops
      // before the end and 2147483648 is out of range; both are refused.
      auto r = std::from_chars(b + (b != e && *b == '+'), e, v);
      if (text.empty() || r.ec != std::errc() || r.ptr != e) throw bad("a 32-bit integer");
      return v;
    }
    case FieldKind::F32: {
      float v = 0;
      auto r = std::from_chars(b + (b != e && *b == '+'), e, v);
      // std::from_chars also reads "inf" and "nan"; isfinite turns them away, as JSON has no such
      // numbers.
      if (text.empty() || r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) throw bad("a number");
      return v;
    }
    case FieldKind::Bool:
      if (text == "true" || text == "1") return true;
      if (text == "false" || text == "0") return false;
      throw bad("true, false, 1 or 0");
    case FieldKind::List:
    case FieldKind::Record:
      break;
  }
  throw std::invalid_argument("field " + field + " is a list or record: give it with --json");
}

SplitArgs splitArgs(int argc, const char* const* argv) {
  SplitArgs out;
  out.m_vecOwn.emplace_back(argc > 0 ? argv[0] : "korvex-query");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string name = a.substr(0, a.find('='));
    auto own = ownOptions().find(name);
    if (own != ownOptions().end()) {
      out.m_vecOwn.push_back(a);
      // The next word is taken only when the option needs a value and has none after "=": "--port
      // 8060" moves two words, "--port=8060" one. A value missing at the end is left to the option
      // parser.
      if (own->second && name == a && i + 1 < argc) out.m_vecOwn.emplace_back(argv[++i]);
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        out.m_vecFields.emplace_back(a.substr(2, eq - 2), a.substr(eq + 1));
      } else {
        // The next word is the value whatever it looks like, so "--days -1" gives the pair "days"
        // and "-1".
        if (i + 1 >= argc) throw std::invalid_argument("field option " + a + " needs a value");
        out.m_vecFields.emplace_back(a.substr(2), argv[++i]);
      }
      continue;
    }
    out.m_vecOwn.push_back(a);
  }
  return out;
}

int parseType(const std::string& text) {
  int type = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), type);
  // A text that is wholly a number gives -1 when uncatalogued, with no search by name. Others,
  // "12x" or a number too large for int among them, go to typeByName.
  if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size()) return isCatalogued(type) ? type : -1;
  return typeByName(text.c_str());
}

nlohmann::ordered_json withRows(const nlohmann::ordered_json& reply) {
  nlohmann::ordered_json out = reply;
  // The length most non-empty lists share: the parallel lists of one row per
  // item (a list that a NULL column left short is not among them).
  std::map<size_t, int> lengths;
  // Empty lists are not counted, or several of them could make 0 the commonest length and leave no
  // rows.
  for (auto it = reply.begin(); it != reply.end(); ++it)
    if (it->is_array() && !it->empty()) ++lengths[it->size()];
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  if (!lengths.empty()) {
    size_t length = 0;
    int most = 0;
    // The map runs from the shortest length up, which is what lets >= settle ties: for lengths 5,
    // 5, 3 and 3 both counts are 2, and 5 comes last and wins.
    for (const auto& [n, count] : lengths)
      if (count >= most) length = n, most = count;  // ties go to the longer
    for (size_t r = 0; r < length; ++r) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (auto it = reply.begin(); it != reply.end(); ++it)
        if (it->is_array() && it->size() == length) row[readableName(it.key())] = readablyNamed((*it)[r]);
      rows.push_back(std::move(row));
    }
  }
  // Set even when no list has elements, so that toTable finds an empty array and not a missing
  // key.
  out["rows"] = std::move(rows);
  return out;
}

std::string toCsv(const nlohmann::ordered_json& reply, bool bom) {
  std::string out = bom ? "\xEF\xBB\xBF" : "";
  std::vector<std::pair<std::string, std::string>> scalars;
  collectScalars(reply, "", scalars);

  // List columns: a header and, per row, the cell of element row (or nothing).
  struct Column {
    std::string m_strName;
    const nlohmann::ordered_json* m_pList;
    std::string m_strKey;  // the element's field, for lists of records
  };
  std::vector<Column> columns;
  size_t rows = 0;
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (!it->is_array()) continue;
    // The longest list sets the row count here, not the commonest length as in withRows, so no
    // list is cut short.
    rows = std::max(rows, it->size());
    // A list of records takes one column per field of its records; the field
    // names come from the first element (every element has all of them).
    if (!it->empty() && (*it)[0].is_object()) {
      for (auto f = (*it)[0].begin(); f != (*it)[0].end(); ++f)
        columns.push_back({readableName(it.key()) + "." + readableName(f.key()), &*it, f.key()});
    } else {
      // An empty list lands here whatever it was meant to hold, having no first element to name
      // fields from: an empty list of records gets one column, not one per field.
      columns.push_back({readableName(it.key()), &*it, ""});
    }
  }
  std::string header;
  for (const auto& [name, value] : scalars) header += (header.empty() ? "" : ",") + csvCell(name);
  for (const Column& col : columns) header += (header.empty() ? "" : ",") + csvCell(col.m_strName);
  out += header + "\n";
  for (size_t r = 0; r < std::max<size_t>(rows, 1); ++r) {
    std::string line;
    // Testing line.empty() instead would lose a comma: after an empty first cell the line is still
    // empty.
    bool first = true;
    auto cell = [&](const std::string& text) {
      if (!first) line += ",";
      first = false;
      line += csvCell(text);
    };
    for (const auto& [name, value] : scalars) cell(value);
    for (const Column& col : columns) {
      if (r >= col.m_pList->size()) {
        cell("");
        continue;
      }
      const nlohmann::ordered_json& element = (*col.m_pList)[r];
      cell(plainText(col.m_strKey.empty() ? element : element.at(col.m_strKey)));
    }
    out += line + "\n";
  }
  return out;
}

namespace {
// A cell as one terminal line holds it.
std::string terminalText(const nlohmann::ordered_json& v) {
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  // The cast matters where char is signed: bytes of UTF-8 characters would be negative there and
  // pass for control characters. A line feed left in would break the table row.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Zero-width characters (from 0x200B) and variation selectors (from 0xFE00) are counted here too,
// as they take no column either.
bool combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0x20D0 && c <= 0x20FF);
}
}  // namespace

size_t displayWidth(const std::string& utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The top bits of the lead byte give the length: 110 two bytes, 1110 three, 11110 four. Other
    // bytes, stray continuation bytes too, count as one, so the loop always moves on.
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // The mask strips the length bits, then each following byte adds six. The bytes E4 B8 AD give
    // 4, 138 and 4E2D in hex, which wide counts as two columns.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    width += combining(c) ? 0 : wide(c) ? 2 : 1;
  }
  return width;
}

nlohmann::ordered_json listsOnly(const nlohmann::ordered_json& reply) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = reply.begin(); it != reply.end(); ++it)
    if (it->is_array()) out[it.key()] = *it;
  return out;
}

std::string toTable(const nlohmann::ordered_json& reply) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> scalars;
  collectScalars(reply, "", scalars);
  for (const auto& [name, value] : scalars) out += name + ": " + value + "\n";
  // This must be a copy: withRows returns a temporary, and a reference into it would dangle after
  // this line.
  const nlohmann::ordered_json rows = withRows(reply)["rows"];
  if (rows.empty()) return out;
  std::vector<std::string> names;
  // The first row can name the columns for all, because withRows fills every row from the same
  // lists.
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) names.push_back(it.key());
  std::vector<std::vector<std::string>> cells(rows.size());
  std::vector<size_t> widths;
  for (const std::string& n : names) widths.push_back(displayWidth(n));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < names.size(); ++c) {
      // The width is taken from the blanked text, which is what gets printed, and all cells are
      // measured before the first line is written.
      cells[r].push_back(terminalText(rows[r][names[c]]));
      widths[c] = std::max(widths[c], displayWidth(cells[r][c]));
    }
  auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) text += "  ";
      text += row[c];
      // The difference cannot fall below zero, since widths holds the maximum over the name and
      // all cells of the column. The last column gets no padding.
      if (c + 1 < row.size()) text.append(widths[c] - displayWidth(row[c]), ' ');
    }
    out += text + "\n";
  };
  if (!out.empty()) out += "\n";
  line(names);
  std::vector<std::string> rule;
  for (size_t w : widths) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& row : cells) line(row);
  return out;
}

std::string typeListText() {
  std::string out = "Types (number, name, request fields; --help TYPE tells what each field means):\n";
  forEachCatalogueEntry([&out](int type, const char* cliName, auto request, auto) {
    using Req = typename decltype(request)::type;
    std::string line = "  " + std::to_string(type);
    // Pads the number to six places so that the names line up: type 2 gives two blanks, the digit
    // and three blanks.
    line.resize(6, ' ');
    line += cliName;
    out += line + "\n";
    if (const char* note = typeNote(type)) out += "        " + std::string(note) + "\n";
    auto fields = describeFields<Req>();
    if (fields.empty()) out += "        (no fields)\n";
    for (const auto& [name, typeName] : fields) {
      // The password never travels on the command line.
      if (name == "m_strPassword")
        out += "        (" + name + " from KORVEX_PASSWORD or the prompt)\n";
      else
        out += "        " + fieldOption(name) + " " + typeName + "\n";
    }
  });
  return out;
}

}  // namespace kx::client
