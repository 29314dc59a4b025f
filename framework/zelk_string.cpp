#include "framework/zelk_string.h"

#include <charconv>
#include <limits>

#include <algorithm>

namespace zelk {

String StringHelper::utf8ToWide(std::string_view s) {
  String out;
  utf8ToWide(s, out);
  return out;
}

void StringHelper::utf8ToWide(std::string_view s, String& out) {
  out.clear();
  // Each character takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 0x1E) { cp = c & 0x07; len = 4; }
    else { out.push_back(0xFFFD); ++i; continue; }
    if (i + len > s.size()) { out.push_back(0xFFFD); break; }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) { ok = false; break; }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and ends as 3 << 6 | 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the lead byte is skipped, so a valid character right after it is still decoded.
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { out.push_back(0xFFFD); ++i; continue; }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
}

size_t StringHelper::utf8Size(std::wstring_view w) {
  size_t n = w.size();
  for (wchar_t wc : w) {
    const char32_t cp = codePointOf(wc);
    n += (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
  }
  return n;
}

char* StringHelper::writeUtf8(std::wstring_view w, char* out) {
  for (wchar_t wc : w) {
    const char32_t cp = codePointOf(wc);
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out++ = static_cast<char>(0xC0 | (cp >> 6));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (cp >> 12));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (cp >> 18));
      *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string StringHelper::wideToUtf8(std::wstring_view w) {
  std::string out(utf8Size(w), '\0');
  writeUtf8(w, out.data());
  return out;
}

std::u16string StringHelper::wideToUtf16(std::wstring_view w) {
  std::u16string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    char32_t cp = codePointOf(wc);
    if (cp < 0x10000) out.push_back(static_cast<char16_t>(cp));
    else { cp -= 0x10000; out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10))); out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))); }
  }
  return out;
}

String StringHelper::utf16ToWide(std::u16string_view u) {
  String out;
  utf16ToWide(u, out);
  return out;
}

void StringHelper::utf16ToWide(std::u16string_view u, String& out) {
  out.clear();
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00)));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
}

bool ConstantTimeEquals(const String& a, const String& b) {
  const size_t n = std::max(a.size(), b.size());
  // Lengths are compared up front, since the zeros standing in for missing characters would equal
  // real null characters.
  uint32_t diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = i < a.size() ? static_cast<uint32_t>(a[i]) : 0u;
    const uint32_t y = i < b.size() ? static_cast<uint32_t>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

long long decimalRead(std::wstring_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f')) ++i;
  std::string digits;  // the sign and digits, narrowed for from_chars
  // from_chars accepts '-' but not '+', so a plus is skipped and not copied.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') digits += '-';
    ++i;
  }
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) digits += static_cast<char>(t[i]);
  long long v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Beyond the range of long long the value saturates, as strtoll does.
  if (ec == std::errc::result_out_of_range)
    return digits[0] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  // Without digits, as in "-", from_chars reports an invalid argument and the result is 0;
  // "-12abc" gives -12.
  return ec == std::errc() ? v : 0;
}

}  // namespace zelk
