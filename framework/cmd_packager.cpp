#include "framework/cmd_packager.h"

namespace {
uint8_t* putUnit(uint8_t* out, uint32_t unit) {
  out[0] = static_cast<uint8_t>(unit);
  out[1] = static_cast<uint8_t>(unit >> 8);
  return out + 2;
}
}  // namespace

// The UTF-16 units are counted, then written straight into the buffer.
void CCmdPackager::writeText(std::wstring_view text) {
  size_t units = text.size();
  for (wchar_t wc : text) units += static_cast<char32_t>(wc) - 0x10000u <= 0xFFFFFu;  // a pair for U+10000..U+10FFFF
  writeU32(static_cast<uint32_t>(units));
  const size_t at = m_buffer.size();
  m_buffer.resize(at + units * 2);
  uint8_t* out = m_buffer.data() + at;
  if (units == text.size()) {  // one unit each (the common case): a loop without branches
    for (size_t i = 0; i < units; ++i) {
      const auto c = static_cast<uint32_t>(text[i]);
      const uint16_t unit = (c >= 0xD800 && c <= 0xDFFF) || c > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(c);
      std::memcpy(out + 2 * i, &unit, 2);
    }
    return;
  }
  for (wchar_t wc : text) {
    const char32_t cp = zelk::codePointOf(wc);
    if (cp < 0x10000) {
      out = putUnit(out, cp);
    } else {
      out = putUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
      out = putUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
}

bool PackReader::readText(zelk::String& out) {
  size_t save = m_pos;
  uint32_t n;
  if (!readU32(n)) return false;
  if (n > remaining() / 2) { m_pos = save; return false; }
  const uint8_t* p = m_p + m_pos;
  auto unit = [p](size_t i) { return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)); };
  out.resize(n);  // at most one character per unit
  wchar_t* w = out.data();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = unit(i);
    if (c < 0xD800 || c > 0xDFFF) {
      *w++ = static_cast<wchar_t>(c);
    } else if (c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      *w++ = static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      *w++ = 0xFFFD;  // an unpaired surrogate
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
  m_pos += size_t(n) * 2;
  return true;
}
