#include "tools/client/client_fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace kx::client {

namespace {
// Options of korvex-query itself, each with whether it takes a value.
const std::map<std::string, bool>& ownOptions() {
  static const std::map<std::string, bool> kOwn = {
      {"--host", true},    {"--port", true}, {"--account", true}, {"--format", true},
      {"--timeout", true}, {"--json", true}, {"--product-type", true}, {"--help", false},   {"-h", false},
  };
  return kOwn;
}

std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string plainText(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// Scalars and nested records of the reply, flattened.
void collectScalars(const nlohmann::ordered_json& o, const std::string& prefix,
                    std::vector<std::pair<std::string, std::string>>& out) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    std::string name = prefix + it.key();
    if (it->is_object())
      collectScalars(*it, name + ".", out);
    else if (!it->is_array())
      out.emplace_back(name, plainText(*it));
  }
}

// Keeps a comment line one line long.
std::string oneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}
}  // namespace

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
      auto r = std::from_chars(b + (b != e && *b == '+'), e, v);
      if (text.empty() || r.ec != std::errc() || r.ptr != e) throw bad("a 32-bit integer");
      return v;
    }
    case FieldKind::F32: {
      float v = 0;
      auto r = std::from_chars(b + (b != e && *b == '+'), e, v);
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
      if (own->second && name == a && i + 1 < argc) out.m_vecOwn.emplace_back(argv[++i]);
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        out.m_vecFields.emplace_back(a.substr(2, eq - 2), a.substr(eq + 1));
      } else {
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
  if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size()) return isCatalogued(type) ? type : -1;
  return typeByName(text.c_str());
}

std::string toCsv(const nlohmann::ordered_json& reply) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> scalars;
  collectScalars(reply, "", scalars);
  for (const auto& [name, value] : scalars) out += "# " + name + "=" + oneLine(value) + "\n";

  // Columns: a header and, per row, the cell of element row (or nothing).
  struct Column {
    std::string m_strName;
    const nlohmann::ordered_json* m_pList;
    std::string m_strKey;  // the element's field, for lists of records
  };
  std::vector<Column> columns;
  size_t rows = 0;
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (!it->is_array()) continue;
    rows = std::max(rows, it->size());
    // A list of records takes one column per field of its records; the field
    // names come from the first element (every element has all of them).
    if (!it->empty() && (*it)[0].is_object()) {
      for (auto f = (*it)[0].begin(); f != (*it)[0].end(); ++f)
        columns.push_back({it.key() + "." + f.key(), &*it, f.key()});
    } else {
      columns.push_back({it.key(), &*it, ""});
    }
  }
  if (columns.empty()) return out;
  for (size_t c = 0; c < columns.size(); ++c) out += (c ? "," : "") + csvCell(columns[c].m_strName);
  out += "\n";
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ",";
      const Column& col = columns[c];
      if (r >= col.m_pList->size()) continue;
      const nlohmann::ordered_json& element = (*col.m_pList)[r];
      const nlohmann::ordered_json& cell = col.m_strKey.empty() ? element : element.at(col.m_strKey);
      out += csvCell(plainText(cell));
    }
    out += "\n";
  }
  return out;
}

namespace {
// What a type's fields alone do not say.
const char* typeNote(int type) {
  switch (type) {
    case 7: return "one device row per MAC (as WifiMac, MAC + \"0000\"); never answered";
    case 10: return "m_iDays days from m_strStartDate, the last day first";
    case 11: return "the sample on each full hour of m_strStartDate";
    case 28: return "registrations per day, m_iDays days from m_strStartDate, the last day first";
    case 32: return "m_iBindType 1 bind, 2 unbind, other both; m_strStartDate and m_strEndDate are both required";
    default: return nullptr;
  }
}
}  // namespace

std::string typeListText() {
  std::string out = "Types (number, name, request fields):\n";
  forEachCatalogueEntry([&out](int type, const char* cliName, auto request, auto) {
    using Req = typename decltype(request)::type;
    std::string line = "  " + std::to_string(type);
    line.resize(6, ' ');
    line += cliName;
    out += line + "\n";
    if (const char* note = typeNote(type)) out += "        " + std::string(note) + "\n";
    auto fields = describeFields<Req>();
    if (fields.empty()) out += "        (no fields)\n";
    for (const auto& [name, typeName] : fields) {
      // The password never travels on the command line.
      if (type == 13 && name == "m_strPassword")
        out += "        (" + name + " from KORVEX_PASSWORD or the prompt)\n";
      else
        out += "        --" + name + " " + typeName + "\n";
    }
  });
  return out;
}

}  // namespace kx::client
