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

// Does the server answer this request? Never for types without a reply
// record, nor for types 2, 3 and 5 whose start date is "-1".
template <class Req, class Rep>
bool expectsReply(int type, const Req& request) {
  if constexpr (!IsRecord<Rep>::value) {
    return false;
  } else {
    if constexpr (requires { request.m_strStartDate; }) {
      if ((type == 2 || type == 3 || type == 5) && request.m_strStartDate == L"-1") return false;
    }
    return true;
  }
}

// Converts a command-line text to the JSON value of a field of this kind.
// Throws std::invalid_argument for a text that is not such a value, and for
// lists and records (those come only through --json).
nlohmann::json valueFromText(const std::string& field, FieldKind kind, const std::string& text);

// Sets the named fields of the record from (name, text) pairs; "--name" has
// been stripped to "name". Throws std::invalid_argument naming the field.
template <class R>
void setFieldsFromText(const std::vector<std::pair<std::string, std::string>>& values, R& record) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [name, text] : values) {
    bool found = false;
    if constexpr (IsRecord<R>::value) {
      R::visitFields(record, [&](const char* fieldName, auto& field) {
        if (found || name != fieldName) return;
        found = true;
        j[name] = valueFromText(name, fieldKindOf<std::remove_cvref_t<decltype(field)>>(), text);
      });
    }
    if (!found) throw std::invalid_argument("the request has no field " + name);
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

// The reply as CSV: scalars (nested records flattened to "a.b") as a leading
// "# name=value" block, then one column per list (one per field for lists of
// records), one row per element; shorter lists leave empty cells; a cell that
// holds a list holds its JSON text.
std::string toCsv(const nlohmann::ordered_json& reply);

// The type list of --help: number, name, request fields.
std::string typeListText();

}  // namespace kx::client
