// What korvex-query does with records apart from the network: request fields
// from command-line texts, replies as JSON or CSV, the type list of --help.
// Kept apart from main.cpp so that the tests can use it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto/catalogue.h"
#include "tools/client/record_json.h"

namespace kx::client {

// A field's wire kind, as the command line sees it.
enum class FieldKind { Text, I32, F32, Bool, List, Record };

template <class T>
constexpr FieldKind fieldKindOf() {
  if constexpr (std::is_same_v<T, String>)
    return FieldKind::Text;
  else if constexpr (std::is_same_v<T, int32_t>)
    return FieldKind::I32;
  else if constexpr (std::is_same_v<T, float>)
    return FieldKind::F32;
  else if constexpr (std::is_same_v<T, bool>)
    return FieldKind::Bool;
  else if constexpr (detail::IsList<T>::value)
    return FieldKind::List;
  else
    return FieldKind::Record;
}

// The wire name of a field type: "text", "i32", "list<text>", a record's name.
template <class T>
std::string fieldTypeName() {
  if constexpr (std::is_same_v<T, String>)
    return "text";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (detail::IsList<T>::value)
    return "list<" + fieldTypeName<typename T::value_type>() + ">";
  else
    return T::kName;
}

// The record's fields as (name, wire type name), in order; empty for NoRecord.
template <class R>
std::vector<std::pair<std::string, std::string>> describeFields() {
  std::vector<std::pair<std::string, std::string>> out;
  if constexpr (IsRecord<R>::value) {
    R probe{};
    R::visitFields(probe, [&out](const char* name, auto& field) {
      out.emplace_back(name, fieldTypeName<std::remove_cvref_t<decltype(field)>>());
    });
  }
  return out;
}

// The readable name of a record field, for options and output: the "m_" and
// the type letters dropped, the words joined by hyphens ("m_strStartDate" ->
// "start-date", "m_iDays" -> "days", "m_vecActiveUserID" -> "active-user-id",
// "m_Error" -> "error", "_iBuy10Times" -> "buy10-times").
std::string readableName(const std::string& fieldName);

// Does the server answer this request? As the catalogue says: never for
// types without a reply record, nor for a "-1" start date where that rule holds.
template <class Req, class Rep>
bool expectsReply(int type, const Req& request) {
  return answersRequest(type, request);
}

// Converts a command-line text to the JSON value of a field of this kind.
// Throws std::invalid_argument for a text that is not such a value, and for
// lists and records (those come only through --json).
nlohmann::json valueFromText(const std::string& field, FieldKind kind, const std::string& text);

// Whether korvex-query itself takes this option ("--host", "-p").
bool isOwnOption(const std::string& option);

// The option that sets a field: "--" and its readable name, or "--" and the
// field's own name where the readable one is an option of korvex-query
// itself ("--m_strVersion", "--m_strAccount").
std::string fieldOption(const std::string& fieldName);

// "its fields: --start-date (m_strStartDate), ...", for an unknown field.
std::string fieldListText(const std::vector<std::pair<std::string, std::string>>& fields);

// Sets the named fields of the record from (name, text) pairs; "--name" has
// been stripped to "name", the record's field name or its readable name.
// Throws std::invalid_argument naming the field (and, for a field the record
// does not have, listing the fields it has).
template <class R>
void setFieldsFromText(const std::vector<std::pair<std::string, std::string>>& values, R& record) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [name, text] : values) {
    bool found = false;
    if constexpr (IsRecord<R>::value) {
      R::visitFields(record, [&](const char* fieldName, auto& field) {
        if (found || (name != fieldName && name != readableName(fieldName))) return;
        found = true;
        j[fieldName] = valueFromText(fieldName, fieldKindOf<std::remove_cvref_t<decltype(field)>>(), text);
      });
    }
    if (!found) throw std::invalid_argument("the request has no field " + name + "; " + fieldListText(describeFields<R>()));
  }
  if constexpr (IsRecord<R>::value) fromJson(j, record);
}

// The command line split into the client's own options (kept for the option
// parser, program name first) and the record fields "--name value" or
// "--name=value" (every other option that starts with "--").
struct SplitArgs {
  std::vector<std::string> m_vecOwn;
  std::vector<std::pair<std::string, std::string>> m_vecFields;
};
// Throws std::invalid_argument for a field option without a value.
SplitArgs splitArgs(int argc, const char* const* argv);

// The type named by a command-line name or a number; -1 when not catalogued.
int parseType(const std::string& text);

// The reply's JSON with its lists also as "rows": one object per row, the
// non-empty lists that share the most common length zipped under their readable names
// (an element that is a record keeps its fields, also readably named).
// Lists of another length stay only as lists.
nlohmann::ordered_json withRows(const nlohmann::ordered_json& reply);

// The reply as CSV under a header row of readable names: the scalars first
// (nested records flattened to "a.b"), repeated on every row, then one column
// per list (one per field for lists of records), one row per list element;
// shorter lists leave empty cells; a cell that holds a list holds its JSON
// text. A reply without list elements gives one value row. With bom, a UTF-8
// byte order mark comes first, for spreadsheets.
std::string toCsv(const nlohmann::ordered_json& reply, bool bom = false);

// The reply as a terminal shows it: the scalars as "name: value" lines, then
// the rows of withRows as a table of aligned columns under their names
// (widths as displayWidth counts them; control characters shown as blanks).
std::string toTable(const nlohmann::ordered_json& reply);

// The columns a terminal gives the UTF-8 text: two for East Asian wide and
// fullwidth characters, none for combining marks, one for the others.
size_t displayWidth(const std::string& utf8);

// The reply with its lists only (what a part of a split range adds).
nlohmann::ordered_json listsOnly(const nlohmann::ordered_json& reply);

// A CSV cell: quoted (inner quotes doubled) where it holds , " CR or LF.
std::string csvCell(const std::string& text);
// Does the text read whole as a decimal number ("-12", "+3.5", "1e5", ".5")?
bool readsAsNumber(const std::string& text);
// A text as a spreadsheet should show it: one it would run as a formula (it
// starts with =, +, -, @, a tab or CR) gets a leading ', the common rule;
// texts that read as numbers stay as they are.
std::string spreadsheetSafe(const std::string& text);

// The type list of --help: number, name, request fields.
std::string typeListText();

}  // namespace kx::client
