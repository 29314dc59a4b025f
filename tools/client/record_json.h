// JSON form of every described record, derived from its field list: one
// object per record with the field names as keys (in field order with
// toOrderedJson); lists are arrays, nested records objects, floats numbers
// (NaN and infinities, which JSON cannot hold, as null). The tools read and
// print records this way; the server does not.
//
// All functions are free of shared state: thread safe.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "proto/record_codec.h"

namespace kx {

// ---------------------------------------------------------------------------
// JSON
namespace detail {
template <class Json>
Json floatToJson(float f) {
  if (!std::isfinite(f)) return nullptr;
  // The shortest decimal that reads back as this float, so 0.1f prints as 0.1
  // rather than as the double nearest to it.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  std::from_chars(buf, res.ptr, d);
  return d;
}

template <class Json, class T>
Json valueToJson(const T& v) {
  if constexpr (std::is_same_v<T, String>)
    return zelk::toUtf8(v);
  else if constexpr (std::is_same_v<T, float>)
    return floatToJson<Json>(v);
  else if constexpr (kIsScalar<T>)
    return v;
  else if constexpr (IsList<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(valueToJson<Json>(e));
    return a;
  } else {
    Json o = Json::object();
    T::visitFields(v, [&o](const char* name, const auto& field) { o[name] = valueToJson<Json>(field); });
    return o;
  }
}

[[noreturn]] inline void badField(const std::string& path, const char* want) {
  throw std::invalid_argument("field " + path + ": expected " + want);
}

template <class Json, class T>
void valueFromJson(const Json& j, const std::string& path, T& v);

template <class Json, class R>
void recordFromJson(const Json& j, const std::string& path, R& record) {
  if (!j.is_object()) badField(path.empty() ? std::string(R::kName) : path, "an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    R::visitFields(record, [&](const char* name, auto&) { known = known || it.key() == name; });
    if (!known)
      throw std::invalid_argument("unknown field " + (path.empty() ? "" : path + ".") + it.key() + " in " + R::kName);
  }
  R::visitFields(record, [&](const char* name, auto& field) {
    auto it = j.find(name);
    if (it != j.end()) valueFromJson(*it, path.empty() ? std::string(name) : path + "." + name, field);
  });
}

template <class Json, class T>
void valueFromJson(const Json& j, const std::string& path, T& v) {
  if constexpr (std::is_same_v<T, String>) {
    if (!j.is_string()) badField(path, "a text");
    v = zelk::StringHelper::utf8ToWide(j.template get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, int32_t>) {
    if (j.is_number_unsigned()) {
      if (j.template get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max()))
        badField(path, "a 32-bit integer");
      v = static_cast<int32_t>(j.template get<uint64_t>());
    } else if (j.is_number_integer()) {
      int64_t x = j.template get<int64_t>();
      if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
        badField(path, "a 32-bit integer");
      v = static_cast<int32_t>(x);
    } else {
      badField(path, "an integer");
    }
  } else if constexpr (std::is_same_v<T, float>) {
    if (j.is_null())
      v = std::numeric_limits<float>::quiet_NaN();
    else if (!j.is_number())
      badField(path, "a number");
    else {
      double d = j.template get<double>();
      if (std::fabs(d) > std::numeric_limits<float>::max()) badField(path, "a number within the range of f32");
      v = static_cast<float>(d);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) badField(path, "true or false");
    v = j.template get<bool>();
  } else if constexpr (IsList<T>::value) {
    if (!j.is_array()) badField(path, "an array");
    T out;
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      typename T::value_type e{};
      valueFromJson(j[i], path + "[" + std::to_string(i) + "]", e);
      out.push_back(std::move(e));
    }
    v = std::move(out);
  } else {
    recordFromJson(j, path, v);
  }
}
}  // namespace detail

// The record as a JSON object: field names as keys, lists as arrays.
template <class R>
nlohmann::json toJson(const R& record) {
  static_assert(IsRecord<R>::value, "not a described record");
  return detail::valueToJson<nlohmann::json>(record);
}

// As toJson, with the keys in field order (for printing).
template <class R>
nlohmann::ordered_json toOrderedJson(const R& record) {
  static_assert(IsRecord<R>::value, "not a described record");
  return detail::valueToJson<nlohmann::ordered_json>(record);
}

// Sets the fields named in j; fields j does not name keep their values.
// Throws std::invalid_argument naming the field for an unknown key or a value
// of the wrong type; record is then partly set.
template <class R, class Json = nlohmann::json>
void fromJson(const Json& j, R& record) {
  static_assert(IsRecord<R>::value, "not a described record");
  detail::recordFromJson(j, std::string(), record);
}

}  // namespace kx
