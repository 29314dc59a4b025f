// Wide text of the server. Every text the server handles is a String:
// wide characters in memory, UTF-16 on the wire, UTF-8 in files and logs.
#pragma once

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>

namespace zelk {

template <class C>
class String_T : public std::basic_string<C> {
 public:
  using Base = std::basic_string<C>;
  using Base::Base;
  String_T() = default;
  String_T(const Base& s) : Base(s) {}
  String_T(Base&& s) : Base(std::move(s)) {}
  String_T(std::basic_string_view<C> s) : Base(s) {}

  // Removes leading and trailing white space in place.
  String_T& trim();
  // The white space trim() removes.
  static bool isTrimSpace(C c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x3000 || c == 0xA0;
  }

  // Index of text (or of a character) at or after start; -1 when absent.
  int find(const C* text, int start = 0) const {
    auto p = Base::find(text, static_cast<size_t>(start < 0 ? 0 : start));
    return p == Base::npos ? -1 : static_cast<int>(p);
  }
  int find(C ch, int start = 0) const {
    auto p = Base::find(ch, static_cast<size_t>(start < 0 ? 0 : start));
    return p == Base::npos ? -1 : static_cast<int>(p);
  }

  // count characters from start, cut at the end of the text.
  String_T getSubString(int start, int count) const {
    if (start < 0 || static_cast<size_t>(start) >= Base::size() || count <= 0) return {};
    return String_T(Base::substr(static_cast<size_t>(start), static_cast<size_t>(count)));
  }

  // 0 exactly when equal.
  int compare(const C* text) const { return Base::compare(text); }
  int compare(const Base& text) const { return Base::compare(text); }

  // printf-style fill (%s wide text, %d, %x), type-safe.
  template <class... Args>
  String_T& format(const C* fmtText, const Args&... args);

  bool contains(std::basic_string_view<C> part) const {
    return Base::find(part) != Base::npos;
  }
};

using String = String_T<wchar_t>;

// Arguments of the printf-style formatters: Strings travel as views, so
// "%s" takes both plain texts and Strings.
namespace detail {
template <class T>
decltype(auto) fmtArg(const T& v) {
  if constexpr (std::is_base_of_v<std::wstring, T>)
    return std::wstring_view(v);
  else
    return (v);
}
}  // namespace detail

template <class... Args>
String wformat(const wchar_t* fmtText, const Args&... args) {
  return String(fmt::sprintf(std::wstring_view(fmtText), detail::fmtArg(args)...));
}

// The same into out, its storage reused: no allocation once out has grown.
template <class... Args>
void wformatTo(String& out, const wchar_t* fmtText, const Args&... args) {
  fmt::basic_memory_buffer<wchar_t> buffer;  // on the stack for lines of up to 500 characters
  const auto store = fmt::make_wprintf_args(detail::fmtArg(args)...);
  fmt::detail::vprintf<wchar_t, fmt::wprintf_context>(buffer, fmt::basic_string_view<wchar_t>(fmtText),
                                                     fmt::basic_format_args<fmt::wprintf_context>(store));
  out.assign(buffer.data(), buffer.size());
}

template <class C>
template <class... Args>
String_T<C>& String_T<C>::format(const C* fmtText, const Args&... args) {
  *this = String_T(fmt::sprintf(std::basic_string_view<C>(fmtText), detail::fmtArg(args)...));
  return *this;
}

// The view without the white space that trim() removes at both ends.
template <class C>
std::basic_string_view<C> trimmedView(std::basic_string_view<C> v) {
  size_t b = 0, e = v.size();
  while (b < e && String_T<C>::isTrimSpace(v[b])) ++b;
  while (e > b && String_T<C>::isTrimSpace(v[e - 1])) --e;
  return v.substr(b, e - b);
}

template <class C>
String_T<C>& String_T<C>::trim() {
  const std::basic_string_view<C> kept = trimmedView(std::basic_string_view<C>(*this));
  const size_t b = static_cast<size_t>(kept.data() - Base::data());
  // In place: trimming allocates nothing.
  Base::erase(b + kept.size());
  Base::erase(0, b);
  return *this;
}

// The code point a wide character stands for: U+FFFD for what is none (a
// surrogate, a value beyond U+10FFFF), as every encoding here writes it.
inline char32_t codePointOf(wchar_t wc) {
  const char32_t cp = static_cast<char32_t>(wc);
  return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp;
}

// Conversions between wide text and its encodings.
struct StringHelper {
  static String utf8ToWide(std::string_view utf8);
  // The same into out, whose storage is reused.
  static void utf8ToWide(std::string_view utf8, String& out);
  static std::string wideToUtf8(std::wstring_view wide);
  // The bytes of wide in UTF-8, and its writing at out (that many bytes
  // free); the end of what was written.
  static size_t utf8Size(std::wstring_view wide);
  static char* writeUtf8(std::wstring_view wide, char* out);
  // UTF-16 code units; an unpaired surrogate becomes U+FFFD on reading.
  static std::u16string wideToUtf16(std::wstring_view wide);
  static String utf16ToWide(std::u16string_view utf16);
  // The same into out, whose storage is reused (for cells read row after row).
  static void utf16ToWide(std::u16string_view utf16, String& out);
};

inline String convertToString(std::string_view utf8) { return StringHelper::utf8ToWide(utf8); }
inline String convertToString(std::wstring_view wide) { return String(wide); }
inline std::string toUtf8(std::wstring_view wide) { return StringHelper::wideToUtf8(wide); }

// True when both texts are equal; the time taken does not depend on where
// they differ (keys and passwords are compared with it).
bool ConstantTimeEquals(const String& a, const String& b);

// The decimal read used throughout: leading blanks, an optional sign, the
// digits up to the first other character; 0 when there is no digit.
long long decimalRead(std::wstring_view text);

}  // namespace zelk

template <class C>
struct std::hash<zelk::String_T<C>> {
  size_t operator()(const zelk::String_T<C>& s) const noexcept { return std::hash<std::basic_string<C>>()(s); }
};
