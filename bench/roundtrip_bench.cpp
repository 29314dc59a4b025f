// Round trip and throughput of the version check (type 14) against a real
// KorvexSvr, and against a minimal Asio echo server answering frames of the
// same sizes, in one run. The ratios say what the server costs on top of
// the bare network path.
//
//   roundtrip_bench [path/to/KorvexSvr]   (default: ../KorvexSvr beside this program)
//
// Loopback only; every phase is bounded in count and in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_server.h"
#include "proto/record_codec.h"
#include "proto/records.h"
#include "framework/cmd_envelope.h"
#include "framework/frame_codec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kSerialWarmup = 200;
constexpr int kSerialCount = 5000;
constexpr int kConnections = 32;
constexpr int kWindow = 8;  // outstanding requests per connection: 256 in all, below the queue limit of 500
constexpr int kPerConnection = 1000;
constexpr auto kPhaseLimit = std::chrono::seconds(60);
constexpr auto kIoTimeout = std::chrono::seconds(10);

// ---------------------------------------------------------------------------
// The request: one type 14 frame, encoded as the server's own code does

Bytes versionRequest(const wchar_t* version) {
  CCmdKorvexRequest request;
  request.m_type = 14;
  KX_CheckVersion_Request record;
  record.m_strVersion = version;
  kx::packRecord(record, request.m_payload);
  Bytes frame;
  zelk::EncodeFrame(request, frame);
  return frame;
}

// ---------------------------------------------------------------------------
// A blocking loopback client with bounded waits. Deliberately bare (one
// recv into a buffer, no timers): it measures both servers, so its own cost
// must stay far below an echo round trip, which kx::KorvexClient's per-call
// io_context run does not.

class Client {
 public:
  explicit Client(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bOk = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return m_bOk; }

  bool sendAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t k = ::send(m_fd, p, n, MSG_NOSIGNAL);
      if (k <= 0) return m_bOk = false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  bool send(const Bytes& b) { return sendAll(b.data(), b.size()); }

  // Reads one whole frame; its total size (header included), or 0 on failure or timeout.
  size_t readFrame() {
    uint8_t head[4];
    if (!readExactly(head, 4)) return 0;
    uint32_t length;
    std::memcpy(&length, head, 4);
    if (length < 2 || length > 64u * 1024 * 1024) return 0;
    m_body.resize(length);
    if (!readExactly(m_body.data(), length)) return 0;
    return length + 4;
  }

 private:
  bool readExactly(uint8_t* p, size_t n) {
    while (n > 0) {
      if (m_have == m_used) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kIoTimeout).count())) <= 0) return m_bOk = false;
        ssize_t k = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
        if (k <= 0) return m_bOk = false;
        m_have = static_cast<size_t>(k);
        m_used = 0;
      }
      size_t take = std::min(n, m_have - m_used);
      std::memcpy(p, m_buffer + m_used, take);
      m_used += take;
      p += take;
      n -= take;
    }
    return true;
  }
  int m_fd = -1;
  bool m_bOk = false;
  uint8_t m_buffer[64 * 1024];
  size_t m_have = 0, m_used = 0;
  Bytes m_body;
};

// ---------------------------------------------------------------------------
// Measurements

struct Result {
  bool ok = false;
  double p50us = 0, p99us = 0;
  double perSecond = 0;
  size_t replySize = 0;
};

bool serialRoundTrips(uint16_t port, const Bytes& request, Result& r) {
  Client c(port);
  if (!c.ok()) return false;
  std::vector<double> samples;
  samples.reserve(kSerialCount);
  const auto deadline = Clock::now() + kPhaseLimit;
  for (int i = 0; i < kSerialWarmup + kSerialCount && Clock::now() < deadline; ++i) {
    const auto t0 = Clock::now();
    if (!c.send(request)) return false;
    size_t got = c.readFrame();
    if (!got) return false;
    const auto t1 = Clock::now();
    r.replySize = got;
    if (i >= kSerialWarmup) samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (samples.empty()) return false;
  std::sort(samples.begin(), samples.end());
  r.p50us = samples[samples.size() / 2];
  r.p99us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return true;
}

// kConnections connections, each keeping kWindow requests in flight.
bool pipelinedThroughput(uint16_t port, const Bytes& request, Result& r) {
  std::atomic<long> answered{0};
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + kPhaseLimit;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    if (!clients.back()->ok()) return false;
  }
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, c = clients[i].get()] {
      int sent = 0, received = 0;
      Bytes window;
      for (int k = 0; k < kWindow; ++k) window.insert(window.end(), request.begin(), request.end());
      if (!c->send(window)) { failed = true; return; }
      sent = kWindow;
      while (received < kPerConnection) {
        if (!c->readFrame() || Clock::now() > deadline) { failed = true; return; }
        ++received;
        ++answered;
        if (sent < kPerConnection) {
          if (!c->send(request)) { failed = true; return; }
          ++sent;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (failed) return false;
  r.perSecond = static_cast<double>(answered.load()) / seconds;
  return true;
}

Result measure(uint16_t port, const Bytes& request) {
  Result r;
  r.ok = serialRoundTrips(port, request, r) && pipelinedThroughput(port, request, r);
  return r;
}

// ---------------------------------------------------------------------------
// The echo server: same framing, one reply frame of the given size per request

class EchoServer {
 public:
  EchoServer(size_t replySize) : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    m_reply.assign(replySize, 0);
    const uint32_t length = static_cast<uint32_t>(replySize - 4);
    std::memcpy(m_reply.data(), &length, 4);
    m_reply[4] = 0x00;
    m_reply[5] = 0x01;
    accept();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~EchoServer() {
    asio::post(m_io, [this] { m_io.stop(); });
    m_thread.join();
  }
  uint16_t port() const { return m_acceptor.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    Session(asio::ip::tcp::socket s, const Bytes& reply) : socket(std::move(s)), reply(reply) {
      socket.set_option(asio::ip::tcp::no_delay(true));
    }
    void read() {
      auto self = shared_from_this();
      if (buffer.size() - end < 64 * 1024) buffer.resize(end + 64 * 1024);
      socket.async_read_some(asio::buffer(buffer.data() + end, buffer.size() - end),
                             [self](const asio::error_code& ec, size_t n) {
                               if (ec) return;
                               self->end += n;
                               self->cut();
                             });
    }
    void cut() {
      size_t at = 0;
      while (end - at >= 4) {
        uint32_t length;
        std::memcpy(&length, buffer.data() + at, 4);
        if (length < 2 || length > 65536) return;  // drop the session
        if (end - at < 4 + length) break;
        at += 4 + length;
        queued.insert(queued.end(), reply.begin(), reply.end());
      }
      std::memmove(buffer.data(), buffer.data() + at, end - at);
      end -= at;
      if (!writing && !queued.empty()) write();
      read();
    }
    void write() {
      writing = true;
      inFlight.swap(queued);
      auto self = shared_from_this();
      asio::async_write(socket, asio::buffer(inFlight), [self](const asio::error_code& ec, size_t) {
        self->writing = false;
        self->inFlight.clear();
        if (!ec && !self->queued.empty()) self->write();
      });
    }
    asio::ip::tcp::socket socket;
    const Bytes& reply;
    Bytes buffer;
    size_t end = 0;
    Bytes queued, inFlight;
    bool writing = false;
  };

  void accept() {
    m_acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
      if (ec) return;
      std::make_shared<Session>(std::move(s), m_reply)->read();
      accept();
    });
  }

  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor;
  Bytes m_reply;
  std::thread m_thread;
};

void print(const char* name, const Result& r) {
  std::printf("%-10s serial p50 %8.1f us   p99 %8.1f us   pipelined %10.0f replies/s (%d connections x %d in flight)\n",
              name, r.p50us, r.p99us, r.perSecond, kConnections, kWindow);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  fs::path binary = argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "KorvexSvr";
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "no server program at %s\n", binary.c_str());
    return 2;
  }
  const Bytes request = versionRequest(L"1.0.0");

  Result server;
  {
    kxbench::BenchServer process(binary, {{"QueryCurrentVersion.xml",
                                           "<QueryCurrentVersion><Version CurrentVersion=\"1.0.0\"/></QueryCurrentVersion>\n"}});
    if (!process.waitListening(std::chrono::seconds(30))) {
      std::fprintf(stderr, "the server did not start (log: %s)\n", process.logPath().c_str());
      return 1;
    }
    server = measure(process.port(), request);
    if (!server.ok) {
      std::fprintf(stderr, "measuring the server failed\n");
      return 1;
    }
  }
  Result echo;
  {
    EchoServer e(server.replySize);
    echo = measure(e.port(), request);
    echo.replySize = server.replySize;
    if (!echo.ok) {
      std::fprintf(stderr, "measuring the echo server failed\n");
      return 1;
    }
  }

  std::printf("request %zu bytes, reply %zu bytes, %d serial round trips, %d pipelined requests\n", request.size(),
              server.replySize, kSerialCount, kConnections * kPerConnection);
  print("KorvexSvr", server);
  print("echo", echo);
  std::printf("ratio server/echo: serial p50 %.2f, p99 %.2f; throughput echo/server %.2f\n", server.p50us / echo.p50us,
              server.p99us / echo.p99us, echo.perSecond / server.perSecond);
  return 0;
}
