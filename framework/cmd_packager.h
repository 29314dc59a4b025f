// Byte encoding of command bodies: little-endian integers, IEEE floats,
// texts as a u32 count of UTF-16 units then the units, lists as a u32 count
// then the elements. CCmdPackager builds bytes; PackReader reads them with
// bounds checks, so a cut field or an impossible count is noticed, never
// read past.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/zelk_string.h"

namespace zelk {
using Uuid = std::array<uint8_t, 16>;
}

class CCmdPackager {
 public:
  void writeU8(uint8_t v) { m_buffer.push_back(v); }
  void writeU16(uint16_t v) { put(&v, 2); }
  void writeU32(uint32_t v) { put(&v, 4); }
  void writeI32(int32_t v) { put(&v, 4); }
  void writeF32(float v) { put(&v, 4); }
  void writeBool(bool v) { writeU8(v ? 1 : 0); }
  void writeUuid(const zelk::Uuid& u) { put(u.data(), 16); }
  void writeText(std::wstring_view text);
  void writeBytes(const uint8_t* p, size_t n) { put(p, n); }

  const std::vector<uint8_t>& buffer() const { return m_buffer; }
  std::vector<uint8_t>& buffer() { return m_buffer; }
  size_t size() const { return m_buffer.size(); }
  void clear() { m_buffer.clear(); }

 private:
  // The host is little-endian (checked below), so values are copied as they are.
  void put(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    m_buffer.insert(m_buffer.end(), b, b + n);
  }
  std::vector<uint8_t> m_buffer;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire encoding assumes a little-endian host");

class PackReader {
 public:
  PackReader(const uint8_t* data, size_t size) : m_p(data), m_size(size) {}
  explicit PackReader(const std::vector<uint8_t>& v) : PackReader(v.data(), v.size()) {}

  size_t remaining() const { return m_size - m_pos; }
  bool atEnd() const { return m_pos == m_size; }
  size_t position() const { return m_pos; }

  // Each returns false, consuming nothing, when the bytes are not there.
  bool readU8(uint8_t& v) { return get(&v, 1); }
  bool readU16(uint16_t& v) { return get(&v, 2); }
  bool readU32(uint32_t& v) { return get(&v, 4); }
  bool readI32(int32_t& v) { return get(&v, 4); }
  bool readF32(float& v) { return get(&v, 4); }
  bool readBool(bool& v) {
    uint8_t b;
    if (!readU8(b)) return false;
    v = b != 0;
    return true;
  }
  bool readUuid(zelk::Uuid& u) { return get(u.data(), 16); }
  bool readBytes(uint8_t* out, size_t n) { return get(out, n); }
  bool readText(zelk::String& out);
  // A list count that the remaining bytes can hold at minElementSize each.
  bool readCount(uint32_t& n, size_t minElementSize) {
    size_t save = m_pos;
    if (!readU32(n)) return false;
    if (minElementSize && n > remaining() / minElementSize) { m_pos = save; return false; }
    return true;
  }

 private:
  bool get(void* out, size_t n) {
    if (remaining() < n) return false;
    if (n) std::memcpy(out, m_p + m_pos, n);  // an empty vector's data() may be null
    m_pos += n;
    return true;
  }
  const uint8_t* m_p;
  size_t m_size;
  size_t m_pos = 0;
};
