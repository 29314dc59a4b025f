/*
 * Converts texts between wide strings and counted UTF-16 units.
 */
#include "framework/cmd_packager.h"

void CCmdPackager::writeText(std::wstring_view text) {
  std::u16string u = zelk::StringHelper::wideToUtf16(text);
  writeU32(static_cast<uint32_t>(u.size()));
  put(u.data(), u.size() * 2);
}

bool PackReader::readText(zelk::String& out) {
  size_t save = m_pos;
  uint32_t n;
  if (!readU32(n)) return false;
  // Dividing the remaining bytes avoids doubling n, and the check comes before the allocation: 10
  // bytes left allow at most 5 units.
  if (n > remaining() / 2) { m_pos = save; return false; }
  std::u16string u(n, u'\0');
  std::memcpy(u.data(), m_p + m_pos, size_t(n) * 2);
  m_pos += size_t(n) * 2;
  out = zelk::StringHelper::utf16ToWide(u);
  return true;
}
