// Framing of commands on the wire: u32 LE length (the bytes that follow),
// u16 LE command id, body. The decoder only checks and cuts frames; what a
// command means is the analyser's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CCmdHead;

namespace zelk {

struct FrameLimits {
  // Received frames announce 2..65536 bytes: an id and at most 64 KiB - 2 of body.
  static constexpr uint32_t kMinLength = 2;
  static constexpr uint32_t kMaxReceivedLength = 65536;
  // Replies may be far larger than requests.
  static constexpr uint32_t kMaxSentLength = 64u * 1024 * 1024;
  static constexpr size_t kHeaderSize = 4;
};

// One decoded frame; body points into the decoder's buffer and is valid
// until the next prepare() or append().
struct Frame {
  uint16_t id = 0;
  const uint8_t* body = nullptr;
  size_t size = 0;
};

// Accumulates received bytes and cuts them into frames. A frame whose
// announced length is out of bounds is a violation: the decoder stops there
// for good, before its body is looked at. Not thread safe.
class FrameDecoder {
 public:
  enum class Status { NeedMore, Complete, Violation };

  // Writable room for at least n more received bytes.
  uint8_t* prepare(size_t n);
  // Marks n bytes of the room given by prepare() as received.
  void commit(size_t n);
  // prepare + copy + commit.
  void append(const uint8_t* data, size_t n);

  // The next whole buffered frame, NeedMore when none is complete yet, or
  // Violation (from then on always).
  Status next(Frame& out);

  // The announced length that made the violation.
  uint32_t violationLength() const { return m_violationLength; }
  // Bytes received and not yet cut into frames.
  size_t buffered() const { return m_end - m_begin; }

 private:
  std::vector<uint8_t> m_buffer;
  size_t m_begin = 0;  // first byte not yet handed on
  size_t m_end = 0;    // end of received bytes
  bool m_bViolated = false;
  uint32_t m_violationLength = 0;
};

// Packs cmd into one whole frame (header included) in out. False, leaving
// out empty, when the frame would announce more than maxLength bytes.
bool EncodeFrame(const CCmdHead& cmd, std::vector<uint8_t>& out,
                 uint32_t maxLength = FrameLimits::kMaxSentLength);
// The same appended to out; false, leaving out as it was, when too long.
bool AppendFrame(const CCmdHead& cmd, std::vector<uint8_t>& out,
                 uint32_t maxLength = FrameLimits::kMaxSentLength);

}  // namespace zelk
