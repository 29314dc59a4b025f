// Wire and JSON forms of every described record (dispatch/record.h), derived
// from its field list; no record has code of its own here.
//
// Wire form: fields in order, nothing before or between them; i32 and f32 as
// 4 little-endian bytes, bool as one byte, text as a u32 count of UTF-16
// units then the units, list as a u32 count then the elements, a nested
// record as its fields.
//
// JSON form: one object per record with the field names as keys (in field
// order with toOrderedJson); lists are arrays, nested records objects, floats
// numbers (NaN and infinities, which JSON cannot hold, as null).
//
// All functions are free of shared state: thread safe.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "dispatch/record.h"
#include "framework/cmd_packager.h"

namespace kx {

enum class ReadStatus {
  Complete,   // every field read; bytes after the last field are ignored
  Short,      // the payload ended at a top-level field boundary before the last
              // field; the remaining fields keep their defaults (still usable)
  Malformed,  // a field was cut or a count announced more than the payload holds
};

// ---------------------------------------------------------------------------
// Field kinds
namespace detail {
template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr bool kIsScalar =
    std::is_same_v<T, String> || std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, bool>;

template <class T>
constexpr bool kIsField = kIsScalar<T> || IsList<T>::value || IsRecord<T>::value;

// Fewest bytes an element of this kind takes on the wire: what bounds a list
// count against the bytes still there.
template <class T>
size_t minWireSize() {
  static_assert(kIsField<T>, "record fields are String, int32_t, float, bool, records and lists of them");
  if constexpr (std::is_same_v<T, bool>)
    return 1;
  else if constexpr (kIsScalar<T> || IsList<T>::value)
    return 4;
  else {
    size_t n = 0;
    T probe{};
    T::visitFields(probe, [&n](const char*, auto& field) { n += minWireSize<std::remove_cvref_t<decltype(field)>>(); });
    return n;
  }
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Packing
namespace detail {
template <class T>
void packValue(const T& v, CCmdPackager& out) {
  static_assert(kIsField<T>, "record fields are String, int32_t, float, bool, records and lists of them");
  if constexpr (std::is_same_v<T, String>)
    out.writeText(v);
  else if constexpr (std::is_same_v<T, int32_t>)
    out.writeI32(v);
  else if constexpr (std::is_same_v<T, float>)
    out.writeF32(v);
  else if constexpr (std::is_same_v<T, bool>)
    out.writeBool(v);
  else if constexpr (IsList<T>::value) {
    out.writeU32(static_cast<uint32_t>(v.size()));
    for (const auto& e : v) packValue(e, out);
  } else {
    T::visitFields(v, [&out](const char*, const auto& field) { packValue(field, out); });
  }
}

template <class T>
size_t packedValueSize(const T& v) {
  if constexpr (std::is_same_v<T, String>) {
    size_t n = 4;
    for (wchar_t c : v) n += static_cast<uint32_t>(c) >= 0x10000 && static_cast<uint32_t>(c) <= 0x10FFFF ? 4 : 2;
    return n;
  } else if constexpr (std::is_same_v<T, bool>)
    return 1;
  else if constexpr (kIsScalar<T>)
    return 4;
  else if constexpr (IsList<T>::value) {
    size_t n = 4;
    for (const auto& e : v) n += packedValueSize(e);
    return n;
  } else {
    size_t n = 0;
    T::visitFields(v, [&n](const char*, const auto& field) { n += packedValueSize(field); });
    return n;
  }
}
}  // namespace detail

// Appends the record's wire form to out.
template <class R>
void packRecord(const R& record, CCmdPackager& out) {
  static_assert(IsRecord<R>::value, "not a described record");
  detail::packValue(record, out);
}

// Number of bytes packRecord appends for this record.
template <class R>
size_t packedSize(const R& record) {
  static_assert(IsRecord<R>::value, "not a described record");
  return detail::packedValueSize(record);
}

// ---------------------------------------------------------------------------
// Unpacking
namespace detail {
// False when the value is cut or a count is impossible; in is then left at an
// unspecified position inside the value.
template <class T>
bool unpackValue(PackReader& in, T& v) {
  if constexpr (std::is_same_v<T, String>)
    return in.readText(v);
  else if constexpr (std::is_same_v<T, int32_t>)
    return in.readI32(v);
  else if constexpr (std::is_same_v<T, float>)
    return in.readF32(v);
  else if constexpr (std::is_same_v<T, bool>)
    return in.readBool(v);
  else if constexpr (IsList<T>::value) {
    using E = typename T::value_type;
    // Every element kind takes at least one byte (records here all have
    // fields); the floor keeps a count bounded even if one ever does not.
    static const size_t kMin = std::max<size_t>(1, minWireSize<E>());
    uint32_t n;
    if (!in.readCount(n, kMin)) return false;
    v.clear();
    // The count is bounded by the bytes still there, but an element may take
    // far more memory than bytes; grow with the data rather than up front.
    v.reserve(std::min<size_t>(n, 1024));
    for (uint32_t i = 0; i < n; ++i) {
      E e{};
      if (!unpackValue(in, e)) return false;
      v.push_back(std::move(e));
    }
    return true;
  } else {
    bool ok = true;
    T::visitFields(v, [&](const char*, auto& field) { ok = ok && unpackValue(in, field); });
    return ok;
  }
}
}  // namespace detail

// Reads the record's fields in order from in. Fields not reached keep the
// values they had; bytes after the last field are left unread.
template <class R>
ReadStatus unpackRecord(PackReader& in, R& record) {
  static_assert(IsRecord<R>::value, "not a described record");
  ReadStatus status = ReadStatus::Complete;
  R::visitFields(record, [&](const char*, auto& field) {
    if (status != ReadStatus::Complete) return;
    if (in.atEnd())
      status = ReadStatus::Short;
    else if (!detail::unpackValue(in, field))
      status = ReadStatus::Malformed;
  });
  return status;
}

// Reads the record from a whole payload.
template <class R>
ReadStatus unpackRecord(const std::vector<uint8_t>& payload, R& record) {
  PackReader in(payload);
  return unpackRecord(in, record);
}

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
