/*
 * Makes blocking calls with a time limit out of asynchronous socket operations: connecting,
 * sending and reading each start one operation and drive the io_context until its handler has run.
 * A request is wrapped in an envelope, then in a frame, and written in one go. Received bytes
 * collect in a buffer that outlives the single receive call; whole frames are cut from its front,
 * and reply envelopes are read from those frames. Connect must succeed before anything is sent or
 * received, and closing drops the buffered bytes.
 */
#include "tools/client/korvex_client.h"

#include <asio.hpp>
#include <cstring>

namespace kx {

using Clock = std::chrono::steady_clock;
using Kind = TransportError::Kind;

struct KorvexClient::Impl {
  asio::io_context m_io;
  asio::ip::tcp::socket m_socket{m_io};
  std::vector<uint8_t> m_vecIn;  // received bytes not yet handed out as frames

  // Runs the operation begun by start until its handler has run or the time
  // is up; then cancels it and lets the handler run. The result is the
  // handler's error: operation_aborted means the time ran out.
  template <class Start>
  asio::error_code run(std::chrono::milliseconds timeout, Start&& start) {
    asio::error_code result = asio::error::operation_aborted;
    bool done = false;
    // An io_context that has run out of work stays stopped; without the restart the next run would
    // return at once without calling the handler.
    m_io.restart();
    start([&](const asio::error_code& ec) {
      result = ec;
      done = true;
    });
    if (timeout.count() > 0) m_io.run_for(timeout);
    // The handler writes to result and done on this stack, and the operation may use the caller's
    // buffer, so run must not return before the handler has run. If the operation finished just
    // before the cancel, the handler still stores its true result.
    if (!done) {
      asio::error_code ignored;
      m_socket.cancel(ignored);
      m_io.restart();
      m_io.run();
    }
    return result;
  }

  void closeSocket() {
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    // Bytes of a partial frame must not become the start of the next connection's first frame.
    m_vecIn.clear();
  }

  void write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds timeout) {
    if (!m_socket.is_open()) throw TransportError(Kind::Closed, "not connected");
    asio::error_code ec = run(timeout, [&](auto done) {
      // asio::buffer only refers to bytes; they stay valid because run waits for the handler.
      asio::async_write(m_socket, asio::buffer(bytes), [done](const asio::error_code& e, size_t) { done(e); });
    });
    if (!ec) return;
    // A frame may have left half written: the stream can no longer be trusted.
    closeSocket();
    if (ec == asio::error::operation_aborted) throw TransportError(Kind::Timeout, "timed out sending to the server");
    throw TransportError(Kind::Closed, "sending failed: " + ec.message());
  }
};

KorvexClient::KorvexClient() : m_pImpl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, since the unique_ptr has to delete it.
KorvexClient::~KorvexClient() { close(); }

void KorvexClient::connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  // An earlier connection is gone even if the new one then fails.
  close();
  m_timeout = timeout;
  std::string where = host + ":" + std::to_string(port);
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(m_pImpl->m_io);
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) throw TransportError(Kind::Connect, "cannot resolve " + host + ": " + ec.message());
  ec = m_pImpl->run(timeout, [&](auto done) {
    asio::async_connect(m_pImpl->m_socket, endpoints,
                        [done](const asio::error_code& e, const asio::ip::tcp::endpoint&) { done(e); });
  });
  if (ec) {
    // A failed attempt can leave the socket open; closing it makes isOpen false and later sends
    // fail with "not connected".
    m_pImpl->closeSocket();
    if (ec == asio::error::operation_aborted) throw TransportError(Kind::Timeout, "timed out connecting to " + where);
    throw TransportError(Kind::Connect, "cannot connect to " + where + ": " + ec.message());
  }
  asio::error_code ignored;
  // Small requests leave at once instead of waiting to be merged with later data. A failure costs
  // only delay, so it is ignored.
  m_pImpl->m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

void KorvexClient::setReceiveBufferSize(int bytes) {
  asio::error_code ignored;
  m_pImpl->m_socket.set_option(asio::socket_base::receive_buffer_size(bytes), ignored);
}

void KorvexClient::close() {
  if (m_pImpl) m_pImpl->closeSocket();
}

bool KorvexClient::isOpen() const { return m_pImpl->m_socket.is_open(); }

void KorvexClient::sendPayload(int32_t type, const std::vector<uint8_t>& payload) {
  CCmdKorvexRequest request;
  request.m_type = type;
  request.m_payload.writeBytes(payload.data(), payload.size());
  CCmdPackager body;
  request.Write(body);
  sendFrame(CCmdKorvexRequest::kId, body.buffer());
}

void KorvexClient::sendFrame(uint16_t id, const std::vector<uint8_t>& body) {
  CCmdPackager frame;
  // The length counts the id and the body but not itself: a body of 10 bytes is announced as 12
  // and takes 16 bytes on the wire.
  frame.writeU32(static_cast<uint32_t>(body.size() + 2));
  frame.writeU16(id);
  frame.writeBytes(body.data(), body.size());
  m_pImpl->write(frame.buffer(), m_timeout);
}

void KorvexClient::sendRaw(const std::vector<uint8_t>& bytes) { m_pImpl->write(bytes, m_timeout); }

Frame KorvexClient::receiveFrame(std::chrono::milliseconds timeout) {
  Impl& impl = *m_pImpl;
  if (!impl.m_socket.is_open()) throw TransportError(Kind::Closed, "not connected");
  // Fixed once for the whole frame, so that a server sending a few bytes at a time cannot prolong
  // the wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<uint8_t>& in = impl.m_vecIn;
  for (;;) {
    // Buffered bytes are tried before the clock and the socket, so a frame that is already
    // complete is handed out even with a timeout of zero.
    if (in.size() >= 4) {
      uint32_t length;
      std::memcpy(&length, in.data(), 4);
      // The id alone takes 2 bytes, so a smaller length is impossible. After a bad length the
      // start of the next frame is unknown, so the connection is closed, and before a huge body is
      // collected.
      if (length < 2 || length > kMaxReplyLength) {
        impl.closeSocket();
        throw TransportError(Kind::Protocol, "the server announced a frame of " + std::to_string(length) + " bytes");
      }
      // With a length of 12, 16 bytes must be present: the id is at 4 and 5, the body at 6 to 15.
      // Anything from 16 on stays as the start of the next frame.
      if (in.size() >= 4 + size_t(length)) {
        Frame frame;
        std::memcpy(&frame.m_iId, in.data() + 4, 2);
        frame.m_vecBody.assign(in.begin() + 6, in.begin() + 4 + length);
        in.erase(in.begin(), in.begin() + 4 + length);
        return frame;
      }
    }
    // The cast cuts off fractions, so less than one millisecond left counts as time up.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw TransportError(Kind::Timeout, "no complete frame from the server in time");
    uint8_t chunk[64 * 1024];
    size_t got = 0;
    asio::error_code ec = impl.run(left, [&](auto done) {
      impl.m_socket.async_read_some(asio::buffer(chunk), [done, &got](const asio::error_code& e, size_t n) {
        got = n;
        done(e);
      });
    });
    // Appended before the error is looked at, so that bytes which came with a timeout are kept for
    // the next call.
    in.insert(in.end(), chunk, chunk + got);
    if (ec == asio::error::operation_aborted)
      throw TransportError(Kind::Timeout, "no complete frame from the server in time");
    if (ec) {
      // Must be read before closeSocket, which empties the buffer.
      bool midFrame = !in.empty();
      impl.closeSocket();
      throw TransportError(Kind::Closed, std::string("the server closed the connection") +
                                             (midFrame ? " inside a frame" : "") +
                                             (ec == asio::error::eof ? "" : ": " + ec.message()));
    }
  }
}

void KorvexClient::receive(CCmdKorvexReply& reply, std::chrono::milliseconds timeout) {
  // One deadline covers the skipped frames too; other ids do not start the wait anew.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    Frame frame = receiveFrame(left.count() > 0 ? left : std::chrono::milliseconds(0));
    if (frame.m_iId != CCmdKorvexReply::kId) continue;
    // Read here rather than by the envelope itself, so that a large payload
    // is copied in one piece.
    PackReader body(frame.m_vecBody);
    zelk::Uuid address;
    zelk::String account;
    int32_t type;
    // The fields are read in wire order, and what follows body.position() is the payload. A cut
    // envelope leaves reply unchanged and the connection open, as its frame has already been taken
    // from the buffer.
    if (!body.readUuid(address) || !body.readText(account) || !body.readI32(type))
      throw TransportError(Kind::Protocol, "the server sent a cut reply envelope");
    reply.setClientAddress(address);
    reply.setAccountName(account);
    reply.m_type = type;
    reply.m_payload.buffer().assign(frame.m_vecBody.begin() + static_cast<std::ptrdiff_t>(body.position()),
                                    frame.m_vecBody.end());
    return;
  }
}

}  // namespace kx
