// Wire form of every described record (proto/record.h), derived from its
// field list; no record has code of its own here. The JSON form, which only
// the tools need, is in tools/client/record_json.h.
//
// Wire form: fields in order, nothing before or between them; i32 and f32 as
// 4 little-endian bytes, bool as one byte, text as a u32 count of UTF-16
// units then the units, list as a u32 count then the elements, a nested
// record as its fields.
//
// All functions are free of shared state: thread safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/cmd_packager.h"
#include "proto/record.h"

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

}  // namespace kx
