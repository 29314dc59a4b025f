// A blocking client connection to a Korvex server: frames, request and reply
// envelopes and typed calls, with a timeout on every wait. Used by the
// command-line client, the tests and the benchmarks.
//
// Frames: u32 little-endian length (of what follows), u16 command id, body.
// Replies are accepted up to 64 MiB. A timed-out receive keeps the bytes it
// got, so the connection stays usable; a timed-out or failed send closes it
// (the peer may have seen a frame begun and not finished).
//
// Not thread safe: one thread uses one client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/frame_codec.h"
#include "proto/record_codec.h"
#include "framework/cmd_envelope.h"

namespace kx {

// Why a connection failed.
class TransportError : public std::runtime_error {
 public:
  enum class Kind {
    Connect,   // no connection could be made (refused, unknown host, ...)
    Closed,    // the server closed or reset the connection
    Timeout,   // nothing complete arrived (or could be sent) in time
    Protocol,  // the server sent something this client cannot read
  };
  TransportError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
  // What went wrong.
  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

// One received frame as it came.
struct Frame {
  uint16_t m_iId = 0;
  std::vector<uint8_t> m_vecBody;
};

class KorvexClient {
 public:
  static constexpr uint32_t kMaxReplyLength = zelk::FrameLimits::kMaxSentLength;

  KorvexClient();
  ~KorvexClient();
  KorvexClient(const KorvexClient&) = delete;
  KorvexClient& operator=(const KorvexClient&) = delete;

  // Opens a TCP connection; the timeout also becomes the default of later
  // waits. Throws TransportError (Connect or Timeout).
  void connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Caps the kernel's receive buffer of the open connection, so that what the
  // client leaves unread soon stays with the server (benchmarks and tests of
  // clients that do not read).
  void setReceiveBufferSize(int bytes);
  // Closes the connection; no effect when not open.
  void close();
  // Is the connection open (as far as this side knows)?
  bool isOpen() const;
  // Default wait of send, receive and call.
  void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
  std::chrono::milliseconds timeout() const { return m_timeout; }

  // Sends one request envelope (command id 0x100) of the type with the
  // packed record as payload. Throws TransportError.
  template <class Req>
  void send(int32_t type, const Req& record) {
    CCmdPackager payload;
    if constexpr (IsRecord<Req>::value) packRecord(record, payload);
    sendPayload(type, payload.buffer());
  }
  // Sends one request envelope with this payload, as it is.
  void sendPayload(int32_t type, const std::vector<uint8_t>& payload);
  // Sends one frame with this command id and body.
  void sendFrame(uint16_t id, const std::vector<uint8_t>& body);
  // Sends bytes as they are, framed or not (for tests of the server's framing).
  void sendRaw(const std::vector<uint8_t>& bytes);

  // Waits for the next frame of any command id. Throws TransportError.
  Frame receiveFrame(std::chrono::milliseconds timeout);
  Frame receiveFrame() { return receiveFrame(m_timeout); }
  // Waits for the next reply envelope (command id 0x100), skipping frames of
  // other ids. Throws TransportError; Protocol when the envelope is cut.
  void receive(CCmdKorvexReply& reply, std::chrono::milliseconds timeout);
  void receive(CCmdKorvexReply& reply) { receive(reply, m_timeout); }

  // Sends the request and waits for the reply of the same type, skipping
  // replies of other types (answers to requests sent before). Throws
  // TransportError; Protocol when the reply record does not unpack.
  template <class Rep, class Req>
  Rep call(int32_t type, const Req& request) {
    send(type, request);
    return receiveRecord<Rep>(type);
  }
  // Waits for the reply of the type and unpacks its record, as call does.
  template <class Rep>
  Rep receiveRecord(int32_t type) {
    CCmdKorvexReply reply;
    do receive(reply);
    while (reply.m_type != type);
    Rep record{};
    PackReader in(reply.m_payload.buffer());
    if (unpackRecord(in, record) == ReadStatus::Malformed)
      throw TransportError(TransportError::Kind::Protocol,
                           "the reply of type " + std::to_string(type) + " is malformed");
    return record;
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
  std::chrono::milliseconds m_timeout{std::chrono::seconds(30)};
};

}  // namespace kx
