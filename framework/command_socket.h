// A command connection: reads frames, hands each command to the analyser
// and writes queued frames in order. CFrameworkClientSocket adds the
// identity of a framework peer (Peer identification, command 114).
//
// Everything runs on the thread of the io_context (the network thread),
// except socketHandle() and getPeerName(), which any thread may call.
// Pending reads and writes hold a Handle_T of the connection, so it lives
// as long as the network still refers to it.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <optional>
#include <vector>

#include "framework/cmd_analyser.h"
#include "framework/frame_codec.h"
#include "framework/server_metrics.h"
#include "framework/zelk_string.h"
#include "framework/zelk_unknown.h"

class CFrameworkServerSocket;

class CCommandSocket : public zelk::Unknown {
 public:
  explicit CCommandSocket(CCmdAnalyserSocket* analyser);

  // Packs cmd into a frame and queues it behind earlier frames. False when
  // the connection is closed or the frame would exceed 64 MiB (one warning
  // line). Not thread safe, but in loop.
  virtual bool send(const CCmdHead& cmd);
  // send() in two steps, so that several frames leave in one write: queue
  // packs cmd and queues it (false as send), flush starts the write of what
  // is queued unless one is in flight (which takes it on when it ends).
  // Not thread safe, but in loop.
  bool queue(const CCmdHead& cmd);
  void flush();
  // Closes the connection; pending frames are dropped. Idempotent. Not thread safe, but in loop.
  virtual void close();
  // The OS socket handle, -1 once closed. Thread safe.
  int socketHandle() const { return m_iHandle.load(std::memory_order_acquire); }
  // "ip:port" of the peer, fixed at accept. Thread safe.
  const zelk::String& getPeerName() const { return m_strPeerName; }
  // Most bytes of frames not yet written that the connection may hold (0: no
  // limit). A send past it closes the connection with one warning line; one
  // frame alone always fits. In loop.
  void setMaxUnsentBytes(size_t bytes) { m_uMaxUnsentBytes = bytes; }
  // Bytes of frames queued or being written. In loop.
  size_t unsentBytes() const { return m_uUnsentBytes; }
  // One request of this connection more (delta 1) or less (-1) waiting for
  // a worker, for the metrics. Thread safe.
  void waitingChanged(int delta) {
    if (m_waiting) m_waiting->add(delta);
  }

  const char* classTimeStamp() const override { return "CCommandSocket 1.0"; }

 protected:
  ~CCommandSocket() override;

  // One received command. False makes the connection close. In loop.
  virtual bool onCommand(uint16_t commandId, const uint8_t* body, size_t size);
  // The server socket that accepted the connection; null once it let go. In loop.
  CFrameworkServerSocket* owner() const { return m_pOwner; }

 private:
  friend class CFrameworkServerSocket;
  // Takes the accepted socket and starts reading. In loop.
  void adopt(asio::ip::tcp::socket&& socket, CFrameworkServerSocket* owner);
  void detachOwner() { m_pOwner = nullptr; }
  void armRead();
  void onRead(const asio::error_code& ec, size_t n);
  void armWrite();
  void onWritten(const asio::error_code& ec);
  // Closes the OS socket without the close() hook.
  void shutSocket();
  // The connection is gone: closes what is left and tells the owner, once.
  void lost();

  // Network thread only, unless noted.
  CCmdAnalyserSocket* m_pAnalyser;
  CFrameworkServerSocket* m_pOwner = nullptr;
  std::optional<asio::ip::tcp::socket> m_socket;
  std::atomic<int> m_iHandle{-1};  // any thread reads
  zelk::String m_strPeerName;      // written before the connection is shared, then constant
  std::optional<zelk::ServerMetrics::Waiting> m_waiting;  // made with m_strPeerName, then any thread counts
  zelk::FrameDecoder m_decoder;
  // The frames waiting for the write in flight, one after another, and those
  // of the write in flight: two buffers that trade places, so a reply costs
  // no allocation once they have grown (a large one's storage is let go).
  std::vector<uint8_t> m_queuedBytes;
  std::vector<uint8_t> m_inFlightBytes;
  size_t m_uUnsentBytes = 0;     // of m_queuedBytes and m_inFlightBytes
  size_t m_uMaxUnsentBytes = 0;  // 0: no limit
  bool m_bWriting = false;
  bool m_bLost = false;
};

class CFrameworkClientSocket : public CCommandSocket {
 public:
  explicit CFrameworkClientSocket(CCmdAnalyserSocket* analyser);

  // Peer identity; uuid all zero until the peer has identified itself. In loop.
  uint8_t GetKind() const { return m_uKind; }
  const zelk::Uuid& GetUuid() const { return m_uuid; }
  uint16_t GetPort() const { return m_uPort; }
  const zelk::String& GetServerName() const { return m_strServerName; }
  const zelk::String& GetIP() const { return m_strIP; }
  const zelk::String& GetVersion() const { return m_strVersion; }
  // True once the peer has identified itself. In loop.
  bool isIdentified() const;

  const char* classTimeStamp() const override { return "CFrameworkClientSocket 1.0"; }

 protected:
  // Handles peer identification itself; everything else goes to the analyser.
  bool onCommand(uint16_t commandId, const uint8_t* body, size_t size) override;

 private:
  void identify(const uint8_t* body, size_t size);

  // Network thread only.
  uint8_t m_uKind = 0;
  zelk::Uuid m_uuid{};
  uint16_t m_uPort = 0;
  zelk::String m_strServerName;
  zelk::String m_strIP;
  zelk::String m_strVersion;
};

