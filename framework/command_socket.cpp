#include "framework/command_socket.h"

#include <algorithm>

#include "framework/framework_server_socket.h"
#include "framework/server_metrics.h"
#include "framework/zelk_log.h"

namespace {
// Room asked of the decoder per read: one whole largest frame fits.
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

// ---------------------------------------------------------------------------
// CCommandSocket

CCommandSocket::CCommandSocket(CCmdAnalyserSocket* analyser) : m_pAnalyser(analyser) {}

// Not close(), which is virtual: derived parts are already gone here. The owner is not told.
CCommandSocket::~CCommandSocket() { shutSocket(); }

void CCommandSocket::adopt(asio::ip::tcp::socket&& socket, CFrameworkServerSocket* owner) {
  m_socket.emplace(std::move(socket));
  m_pOwner = owner;
  asio::error_code ec;
  // Replies are small and answered one by one: do not let them wait for more.
  m_socket->set_option(asio::ip::tcp::no_delay(true), ec);
  asio::ip::tcp::endpoint peer = m_socket->remote_endpoint(ec);
  m_strPeerName = ec ? zelk::String(L"?")
                     : zelk::wformat(L"%s:%d", zelk::StringHelper::utf8ToWide(peer.address().to_string()),
                                     static_cast<int>(peer.port()));
  m_waiting.emplace(zelk::serverMetrics(), zelk::toUtf8(m_strPeerName));
  // Published after the peer name and the metrics entry, which other threads use without a lock.
  // The release store pairs with the acquire load in socketHandle().
  m_iHandle.store(m_socket->native_handle(), std::memory_order_release);
  armRead();
}

void CCommandSocket::armRead() {
  // The handler's handle keeps this object, and so the decoder room being filled, alive until the
  // read ends. One read is pending at a time, so nothing moves that room meanwhile.
  zelk::Handle_T<CCommandSocket> self(this);
  uint8_t* room = m_decoder.prepare(kReadChunk);
  m_socket->async_read_some(asio::buffer(room, kReadChunk),
                            [self](const asio::error_code& ec, size_t n) { self->onRead(ec, n); });
}

void CCommandSocket::onRead(const asio::error_code& ec, size_t n) {
  // A read may have succeeded just before the connection was closed; its bytes are then dropped.
  if (ec || socketHandle() == -1) {
    lost();
    return;
  }
  m_decoder.commit(n);
  zelk::serverMetrics().receivedBytes.inc(n);
  zelk::Frame frame;
  // One read may bring several frames or only part of one. Reading resumes only at NeedMore,
  // because armRead may move the buffer that frame.body points into.
  for (;;) {
    switch (m_decoder.next(frame)) {
      case zelk::FrameDecoder::Status::NeedMore:
        armRead();
        return;
      case zelk::FrameDecoder::Status::Violation:
        zelk::Log::warning(L"protocol violation from %s: frame length %u; connection closed", m_strPeerName,
                           m_decoder.violationLength());
        close();
        lost();
        return;
      case zelk::FrameDecoder::Status::Complete:
        if (!onCommand(frame.id, frame.body, frame.size)) close();
        if (socketHandle() == -1) {  // refused, or closed by a callback
          lost();
          return;
        }
        break;
    }
  }
}

bool CCommandSocket::onCommand(uint16_t commandId, const uint8_t* body, size_t size) {
  // Without an analyser commands are dropped and the connection stays open.
  if (!m_pAnalyser) return true;
  if (m_pAnalyser->Analyse(*this, commandId, body, size) == CCmdAnalyserSocket::Outcome::Malformed) {
    zelk::Log::warning(L"malformed command 0x%x from %s; connection closed", static_cast<unsigned>(commandId),
                       m_strPeerName);
    return false;
  }
  return true;
}

bool CCommandSocket::send(const CCmdHead& cmd) {
  if (!queue(cmd)) return false;
  flush();
  return true;
}

void CCommandSocket::flush() {
  if (!m_bWriting && !m_queuedBytes.empty() && socketHandle() != -1) armWrite();
}

bool CCommandSocket::queue(const CCmdHead& cmd) {
  if (socketHandle() == -1) return false;
  const size_t at = m_queuedBytes.size();
  if (!zelk::AppendFrame(cmd, m_queuedBytes)) {
    zelk::Log::warning(L"command 0x%x to %s exceeds the frame limit of %u bytes; not sent",
                       static_cast<unsigned>(cmd.id()), m_strPeerName, zelk::FrameLimits::kMaxSentLength);
    return false;
  }
  // A peer that does not read would make the server hold its replies without end.
  const size_t frame = m_queuedBytes.size() - at;
  if (m_uMaxUnsentBytes > 0 && m_uUnsentBytes > 0 && m_uUnsentBytes + frame > m_uMaxUnsentBytes) {
    m_queuedBytes.resize(at);
    zelk::Log::warning(L"%s does not read its replies: %d bytes unsent, over the limit of %d; connection closed",
                       m_strPeerName, static_cast<long long>(m_uUnsentBytes + frame),
                       static_cast<long long>(m_uMaxUnsentBytes));
    zelk::serverMetrics().outputLimitCuts.labels({"unsent_bytes"}).inc();
    close();
    return false;
  }
  m_uUnsentBytes += frame;
  return true;
}

// All frames queued so far leave in one gathered write; frames queued while
// it is in flight wait for the next.
void CCommandSocket::armWrite() {
  m_inFlightBytes.swap(m_queuedBytes);
  m_bWriting = true;
  zelk::Handle_T<CCommandSocket> self(this);
  asio::async_write(*m_socket, asio::buffer(m_inFlightBytes), [self](const asio::error_code& ec, size_t n) {
    zelk::serverMetrics().sentBytes.inc(n);
    self->onWritten(ec);
  });
}

void CCommandSocket::onWritten(const asio::error_code& ec) {
  m_bWriting = false;
  m_uUnsentBytes -= std::min(m_uUnsentBytes, m_inFlightBytes.size());
  constexpr size_t kKeptBytes = 1 << 20;  // a large reply's storage goes with it
  if (m_inFlightBytes.capacity() > kKeptBytes) std::vector<uint8_t>().swap(m_inFlightBytes);
  else m_inFlightBytes.clear();
  if (socketHandle() == -1) return;
  if (ec) {
    // The pending read ends with the socket and reports the loss.
    shutSocket();
    return;
  }
  if (!m_queuedBytes.empty()) armWrite();
}

void CCommandSocket::close() {
  if (socketHandle() == -1) return;
  shutSocket();
}

void CCommandSocket::shutSocket() {
  m_iHandle.store(-1, std::memory_order_release);
  m_uUnsentBytes -= std::min(m_uUnsentBytes, m_queuedBytes.size());
  std::vector<uint8_t>().swap(m_queuedBytes);
  if (m_socket && m_socket->is_open()) {
    asio::error_code ec;
    m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket->close(ec);
  }
}

void CCommandSocket::lost() {
  if (m_bLost) return;
  // Set before the owner is told, so a repeated call cannot report the loss twice.
  m_bLost = true;
  shutSocket();
  if (CFrameworkServerSocket* owner = m_pOwner) {
    m_pOwner = nullptr;
    owner->connectionLost(this);
  }
}

// ---------------------------------------------------------------------------
// CFrameworkClientSocket

CFrameworkClientSocket::CFrameworkClientSocket(CCmdAnalyserSocket* analyser) : CCommandSocket(analyser) {}

bool CFrameworkClientSocket::isIdentified() const { return m_uuid != zelk::Uuid{}; }

bool CFrameworkClientSocket::onCommand(uint16_t commandId, const uint8_t* body, size_t size) {
  if (commandId == CCmdPeerIdentify::kId) {
    // A refused identification is only logged; the connection stays open.
    identify(body, size);
    return true;
  }
  return CCommandSocket::onCommand(commandId, body, size);
}

// Accepted only against the configured key of the listening socket; the key
// is never logged.
void CFrameworkClientSocket::identify(const uint8_t* body, size_t size) {
  CCmdPeerIdentify cmd;
  PackReader reader(body, size);
  const bool wellFormed = cmd.Read(reader);
  const wchar_t* refusal = nullptr;
  // A connection its listening socket has let go of has no key to compare with.
  const zelk::String noKey;
  const zelk::String& key = owner() ? owner()->peerKey() : noKey;
  if (!owner())
    refusal = L"connection is being closed";
  else if (key.empty())
    refusal = L"no PeerKey is configured";
  else if (!wellFormed)
    refusal = L"malformed";
  else if (cmd.m_uuid == zelk::Uuid{})
    refusal = L"all-zero uuid";
  else if (!ConstantTimeEquals(cmd.m_key, key))
    refusal = L"wrong key";
  std::fill(cmd.m_key.begin(), cmd.m_key.end(), L'\0');
  if (refusal) {
    zelk::Log::warning(L"peer identification from %s ignored: %s", getPeerName(), refusal);
    return;
  }

  // A peer may identify itself again. Its old entry is looked up by m_uuid, so it must go before
  // m_uuid changes.
  if (isIdentified()) owner()->RemoveFrameworkSocket(*this);
  m_uKind = cmd.m_kind;
  m_uuid = cmd.m_uuid;
  m_uPort = cmd.m_port;
  m_strServerName = cmd.m_serverName;
  m_strIP = cmd.m_address;
  m_strVersion = cmd.m_version;
  owner()->AddFrameworkSocket(zelk::Handle_T<CFrameworkClientSocket>(this));
  zelk::Log::message(L"peer \"%s\" %s:%d identified from %s (version %s)", m_strServerName, m_strIP,
                     static_cast<int>(m_uPort), getPeerName(), m_strVersion);
}

