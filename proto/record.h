// How a record is described. Each record is written once as a field list;
// its members, its packing, its unpacking and its JSON form all come from
// that list:
//
//   #define KX_Login_Request_FIELDS(F) F(String, m_strAccount) F(String, m_strPassword)
//   KX_RECORD(KX_Login_Request)
//
// Field types: String (text), int32_t (i32), float (f32), bool, a nested
// record, and std::vector of any of those (list).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/zelk_string.h"

namespace kx {
using String = zelk::String;
}

#define KX_FIELD_DECL(type, name) type name{};
#define KX_FIELD_VISIT(type, name) visitor(#name, record.name);

#define KX_RECORD(Name)                                           \
  struct Name {                                                   \
    using String = ::kx::String;                                  \
    static constexpr const char* kName = #Name;                   \
    Name##_FIELDS(KX_FIELD_DECL)                                  \
    template <class Record, class Visitor>                        \
    static void visitFields(Record& record, Visitor&& visitor) {  \
      Name##_FIELDS(KX_FIELD_VISIT)                               \
    }                                                             \
  };

// A record without fields (the requests of types 12, 20, 29, 33, 34).
#define KX_EMPTY_RECORD(Name)                                     \
  struct Name {                                                   \
    static constexpr const char* kName = #Name;                   \
    template <class Record, class Visitor>                        \
    static void visitFields(Record&, Visitor&&) {}                \
  };

namespace kx {
// Is T a described record?
template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::kName)>> : std::true_type {};

// Does the record carry m_Error?
template <class T, class = void>
struct HasError : std::false_type {};
template <class T>
struct HasError<T, std::void_t<decltype(std::declval<T&>().m_Error)>> : std::true_type {};
}  // namespace kx
