#include "framework/frame_codec.h"

#include <algorithm>
#include <cstring>

#include "framework/cmd_envelope.h"

namespace zelk {

uint8_t* FrameDecoder::prepare(size_t n) {
  if (m_begin == m_end) {
    m_begin = m_end = 0;
  } else if (m_begin > 0 && m_buffer.size() - m_end < n) {
    // Move the unfinished frame to the front rather than grow: the buffer
    // stays bounded by one frame plus one read.
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  if (m_buffer.size() - m_end < n) m_buffer.resize(m_end + n);
  return m_buffer.data() + m_end;
}

void FrameDecoder::commit(size_t n) { m_end += n; }

void FrameDecoder::append(const uint8_t* data, size_t n) {
  if (n == 0) return;
  std::memcpy(prepare(n), data, n);
  commit(n);
}

FrameDecoder::Status FrameDecoder::next(Frame& out) {
  if (m_bViolated) return Status::Violation;
  const size_t available = m_end - m_begin;
  if (available < FrameLimits::kHeaderSize) return Status::NeedMore;
  uint32_t length;
  std::memcpy(&length, m_buffer.data() + m_begin, 4);
  // Checked as soon as the header is in, so the decoder never waits for the body of a frame with
  // an impossible length.
  if (length < FrameLimits::kMinLength || length > FrameLimits::kMaxReceivedLength) {
    m_bViolated = true;
    m_violationLength = length;
    return Status::Violation;
  }
  if (available < FrameLimits::kHeaderSize + length) return Status::NeedMore;
  const uint8_t* p = m_buffer.data() + m_begin + FrameLimits::kHeaderSize;
  std::memcpy(&out.id, p, 2);
  // A length of 10 means a 2-byte id and 8 body bytes; with the header, m_begin then moves on by
  // 14.
  out.body = p + 2;
  out.size = length - 2;
  m_begin += FrameLimits::kHeaderSize + length;
  return Status::Complete;
}

bool EncodeFrame(const CCmdHead& cmd, std::vector<uint8_t>& out, uint32_t maxLength) {
  out.clear();
  return AppendFrame(cmd, out, maxLength);
}

bool AppendFrame(const CCmdHead& cmd, std::vector<uint8_t>& out, uint32_t maxLength) {
  // Written in place: the packer works on out's own storage.
  CCmdPackager packer;
  std::vector<uint8_t>& bytes = packer.buffer();
  bytes.swap(out);
  const size_t at = bytes.size();
  // Room for the frame at once, growing at least twice over: frames appended
  // to a queue of unsent ones would otherwise copy the queue each time.
  if (const size_t body = cmd.bodySizeHint(); body <= maxLength) {
    const size_t need = at + FrameLimits::kHeaderSize + 2 + body;
    if (bytes.capacity() < need) bytes.reserve(std::max(need, 2 * bytes.capacity()));
  }
  bytes.resize(at + FrameLimits::kHeaderSize + 2);  // the length is known once the body is written
  const uint16_t id = cmd.id();
  std::memcpy(bytes.data() + at + FrameLimits::kHeaderSize, &id, 2);
  cmd.Write(packer);
  const size_t length = bytes.size() - at - FrameLimits::kHeaderSize;
  const bool fits = length <= maxLength;
  if (fits) {
    const uint32_t length32 = static_cast<uint32_t>(length);
    std::memcpy(bytes.data() + at, &length32, 4);
  } else {
    bytes.resize(at);
  }
  bytes.swap(out);
  return fits;
}

}  // namespace zelk
