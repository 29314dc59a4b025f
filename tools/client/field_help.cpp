/*
 * Builds help text from two sources: the request record itself gives field names and wire types,
 * and a documentation lookup gives meanings and values. The text for one type and the Markdown
 * table for the whole catalogue walk the fields in the same way, so a field without documentation
 * still appears, with its meaning left empty.
 */
#include "tools/client/field_help.h"

#include "proto/field_docs.h"
#include "tools/client/client_fields.h"

namespace kx::client {

namespace {

using Values = ValueList;

// The fields of the type's request record: (record name, wire type).
std::vector<std::pair<std::string, std::string>> requestFields(int type) {
  std::vector<std::pair<std::string, std::string>> out;
  withCatalogueEntry(type, [&](int, const char*, auto request, auto) {
    out = describeFields<typename decltype(request)::type>();
  });
  return out;
}

std::string valuesText(const Values& values, const std::string& separator) {
  std::string out;
  // The separator goes before an entry only once there is text: 0 with off and 1 with on, joined
  // by "; ", give "0: off; 1: on".
  for (const auto& [value, what] : values) out += (out.empty() ? "" : separator) + value + ": " + what;
  return out;
}

}  // namespace

bool requestFieldHelp(int type, const std::string& field, FieldHelp& help) {
  FieldDoc doc;
  // An entry with an empty meaning counts as no help; on false, help is left untouched.
  if (!fieldDoc(type, field, doc) || doc.m_strMeaning.empty()) return false;
  help = FieldHelp{doc.m_strMeaning, doc.m_vecValues};
  return true;
}

std::string typeSummary(int type) {
  const TypeInfo* info = typeInfo(type);
  // A std::string must not be built from a null pointer, hence the test of summary.
  return info && info->summary ? std::string(info->summary) : std::string();
}

std::string typeHelpText(int type) {
  const char* name = typeName(type);
  if (!name) return "";
  std::string out = std::string(name) + " (type " + std::to_string(type) + "): " + typeSummary(type) + "\n";
  auto fields = requestFields(type);
  if (fields.empty()) {
    out += "  no request fields\n";
    return out;
  }
  out += "Fields (--readable-name or --record_name, VALUE):\n";
  for (const auto& [field, wireType] : fields) {
    FieldHelp help;
    // The result may be ignored: help is new for each field and stays empty on false.
    requestFieldHelp(type, field, help);
    const std::string option = fieldOption(field);
    // The record name follows only when it differs from the option, as in --start-date,
    // --m_strStartDate.
    out += "  " + option + (option == "--" + field ? "" : ", --" + field) + "  " + wireType + "\n      " +
           help.m_strMeaning + "\n";
    for (const auto& [value, what] : help.m_vecValues) out += "        " + value + "  " + what + "\n";
  }
  return out;
}

std::string fieldTableMarkdown() {
  std::string out = "| type | field | record name | meaning | values |\n|---|---|---|---|---|\n";
  forEachCatalogueEntry([&](int type, const char* name, auto, auto) {
    for (const auto& [field, wireType] : requestFields(type)) {
      FieldHelp help;
      requestFieldHelp(type, field, help);
      out += "| " + std::to_string(type) + " " + name + " | `" + fieldOption(field) + "` | `" + field + "` " +
             wireType + " | " + help.m_strMeaning + " | " + valuesText(help.m_vecValues, "; ") + " |\n";
    }
  });
  return out;
}

}  // namespace kx::client
