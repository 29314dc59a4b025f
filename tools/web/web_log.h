// korvex-web's log lines: the framework log, with every text that came with
// a request (headers, account, path) passed as an argument of the line, so
// its control characters (C0 but tab, DEL, C1) and U+2028/U+2029 are escaped
// and it can neither end a line nor pass for one.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "framework/zelk_log.h"

namespace kx::web {

namespace detail {
// A UTF-8 text as the log's wide text; anything else as it is.
template <class T>
decltype(auto) logArgument(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return zelk::StringHelper::utf8ToWide(std::string_view(v));
  else
    return (v);
}
}  // namespace detail

template <class... A>
void logMessage(const wchar_t* format, const A&... args) {
  zelk::Log::message(format, detail::logArgument(args)...);
}
template <class... A>
void logWarning(const wchar_t* format, const A&... args) {
  zelk::Log::warning(format, detail::logArgument(args)...);
}
template <class... A>
void logError(const wchar_t* format, const A&... args) {
  zelk::Log::error(format, detail::logArgument(args)...);
}

}  // namespace kx::web
