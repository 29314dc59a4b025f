// Round trip and throughput of the version check (type 14) against real
// KorvexSvr processes, two minimal Asio echo servers (one that cuts the
// frames and answers each with a frame of the server's reply size, one that
// sends the bytes back as it read them, without framing), and the floor: a
// blocking-socket ping-pong with a second process, which is what one
// loopback round trip costs at best. The ratios to both echoes say what the
// server costs on top of the bare network path.
//
//   roundtrip_bench [--rounds N] [--allocations-only] [SERVER...]
//
// SERVER is the path of a KorvexSvr program (default: ../KorvexSvr beside
// this program), optionally followed by ini lines for it, each after a '@':
// build/KorvexSvr@SpinMicros=0 writes "SpinMicros=0" into its "Korvex
// Server" section. Several servers (two builds, or one with two settings)
// are measured in the same run. Every round measures each side once, in
// turn, so a load that comes and goes on a shared machine falls on all of
// them alike; the figures printed are the medians over the rounds.
//
// Last, each server is started once more with a counting allocator
// preloaded (libkorvex_alloc_count.so beside this program) and the heap
// allocations of the whole process per serial request are printed.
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
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
using kxbench::loadAverage;

namespace {

constexpr int kSerialWarmup = 200;
constexpr int kSerialCount = 3000;
constexpr int kDefaultRounds = 5;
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

// ---------------------------------------------------------------------------
// The raw echo: the bytes of each read written back as they came, no frames
// cut; one read or write in flight per connection.

class RawEchoServer {
 public:
  RawEchoServer() : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~RawEchoServer() {
    asio::post(m_io, [this] { m_io.stop(); });
    m_thread.join();
  }
  uint16_t port() const { return m_acceptor.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(asio::ip::tcp::socket s) : socket(std::move(s)) {
      socket.set_option(asio::ip::tcp::no_delay(true));
    }
    void read() {
      auto self = shared_from_this();
      socket.async_read_some(asio::buffer(buffer), [self](const asio::error_code& ec, size_t n) {
        if (ec) return;
        asio::async_write(self->socket, asio::buffer(self->buffer.data(), n),
                          [self](const asio::error_code& ec, size_t) {
                            if (!ec) self->read();
                          });
      });
    }
    asio::ip::tcp::socket socket;
    std::array<uint8_t, 64 * 1024> buffer;
  };

  void accept() {
    m_acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
      if (ec) return;
      std::make_shared<Session>(std::move(s))->read();
      accept();
    });
  }

  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
};

// ---------------------------------------------------------------------------
// The floor: a child process answering each frame with one reply frame of
// the given size, with blocking recv and send on one connection at a time.

class FloorServer {
 public:
  explicit FloorServer(size_t replySize) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    Bytes reply(replySize, 0);
    const uint32_t length = static_cast<uint32_t>(replySize - 4);
    std::memcpy(reply.data(), &length, 4);
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      for (;;) {
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) ::_exit(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd, reply);
        ::close(fd);
      }
    }
  }
  ~FloorServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_listen >= 0) ::close(m_listen);
  }
  uint16_t port() const { return m_pid > 0 ? m_port : 0; }

 private:
  // Reads whole frames; one reply per frame, until the peer closes.
  static void serve(int fd, const Bytes& reply) {
    uint8_t buffer[64 * 1024];
    size_t have = 0;
    for (;;) {
      ssize_t k = ::recv(fd, buffer + have, sizeof buffer - have, 0);
      if (k <= 0) return;
      have += static_cast<size_t>(k);
      size_t at = 0;
      while (have - at >= 4) {
        uint32_t length;
        std::memcpy(&length, buffer + at, 4);
        if (length < 2 || 4 + length > sizeof buffer) return;
        if (have - at < 4 + length) break;
        at += 4 + length;
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
      }
      std::memmove(buffer, buffer + at, have - at);
      have -= at;
    }
  }
  int m_listen = -1;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
};

// ---------------------------------------------------------------------------
// Rounds and medians

struct Side {
  std::string name;
  uint16_t port = 0;
  bool pipelined = true;  // the floor answers one connection at a time
  std::vector<Result> rounds;
};

double medianOf(const std::vector<Result>& rounds, double Result::*field) {
  std::vector<double> v;
  for (const Result& r : rounds) v.push_back(r.*field);
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A server argument: the program, then ini lines after each '@'.
struct ServerUnderTest {
  fs::path binary;
  std::string iniLines;
  std::string label;
};

ServerUnderTest parseServer(const std::string& arg) {
  ServerUnderTest server;
  size_t at = arg.find('@');
  server.binary = arg.substr(0, at);
  server.label = arg;
  while (at != std::string::npos) {
    size_t next = arg.find('@', at + 1);
    server.iniLines += arg.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1) + "\n";
    at = next;
  }
  return server;
}

// The server started with the counting allocator: its allocations per
// request over kSerialCount serial requests after a warm-up; -1 when the
// counter cannot be preloaded or read.
double allocationsPerRequest(const ServerUnderTest& server, const Bytes& request) {
  const fs::path library = fs::read_symlink("/proc/self/exe").parent_path() / "libkorvex_alloc_count.so";
  if (!fs::exists(library)) return -1;
  char pattern[] = "/tmp/korvex_alloc_count_XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return -1;
  ::close(fd);
  const std::string countFile = pattern;
  auto read = [&] {
    uint64_t n = 0;
    std::ifstream(countFile, std::ios::binary).read(reinterpret_cast<char*>(&n), sizeof n);
    return n;
  };
  double perRequest = -1;
  {
    kxbench::BenchServer process(
        server.binary,
        {{"QueryCurrentVersion.xml", "<QueryCurrentVersion><Version CurrentVersion=\"1.0.0\"/></QueryCurrentVersion>\n"}},
        "", server.iniLines, {"LD_PRELOAD=" + library.string(), "KORVEX_ALLOC_COUNT_FILE=" + countFile});
    Client c(process.waitListening(std::chrono::seconds(30)) ? process.port() : 0);
    bool ok = c.ok();
    for (int i = 0; ok && i < kSerialWarmup; ++i) ok = c.send(request) && c.readFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the warm-up's log lines written
    const uint64_t before = read();
    for (int i = 0; ok && i < kSerialCount; ++i) ok = c.send(request) && c.readFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t after = read();
    if (ok && before > 0) perRequest = static_cast<double>(after - before) / kSerialCount;
  }
  fs::remove(countFile);
  return perRequest;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = kDefaultRounds;
  std::vector<ServerUnderTest> servers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--allocations-only") rounds = 0;
    else servers.push_back(parseServer(a));
  }
  if (servers.empty())
    servers.push_back(parseServer((fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "KorvexSvr").string()));
  for (const ServerUnderTest& server : servers)
    if (!fs::exists(server.binary)) {
      std::fprintf(stderr, "no server program at %s\n", server.binary.c_str());
      return 2;
    }
  const Bytes request = versionRequest(L"1.0.0");
  auto printAllocations = [&] {
    for (const ServerUnderTest& server : servers) {
      const double perRequest = allocationsPerRequest(server, request);
      if (perRequest < 0)
        std::printf("%-44s allocations: not counted (no libkorvex_alloc_count.so)\n", server.label.c_str());
      else
        std::printf("%-44s %.1f heap allocations per serial request (the whole process)\n", server.label.c_str(),
                    perRequest);
    }
  };
  if (rounds == 0) {
    printAllocations();
    return 0;
  }

  std::vector<std::unique_ptr<kxbench::BenchServer>> processes;
  std::vector<Side> sides;
  for (const ServerUnderTest& server : servers) {
    processes.push_back(std::make_unique<kxbench::BenchServer>(
        server.binary,
        std::map<std::string, std::string>{
            {"QueryCurrentVersion.xml", "<QueryCurrentVersion><Version CurrentVersion=\"1.0.0\"/></QueryCurrentVersion>\n"}},
        "", server.iniLines));
    if (!processes.back()->waitListening(std::chrono::seconds(30))) {
      std::fprintf(stderr, "the server %s did not start (log: %s)\n", server.label.c_str(),
                   processes.back()->logPath().c_str());
      return 1;
    }
    sides.push_back({server.label, processes.back()->port(), true, {}});
  }
  // The reply size of the server, for the echo and the floor to answer alike.
  Result probe;
  if (!serialRoundTrips(sides[0].port, request, probe)) {
    std::fprintf(stderr, "measuring the server failed\n");
    return 1;
  }
  EchoServer echo(probe.replySize);
  RawEchoServer rawEcho;
  FloorServer floor(probe.replySize);
  if (!floor.port()) {
    std::fprintf(stderr, "the floor process did not start\n");
    return 1;
  }
  sides.push_back({"echo", echo.port(), true, {}});
  sides.push_back({"raw echo (bytes back as read)", rawEcho.port(), true, {}});
  sides.push_back({"floor", floor.port(), false, {}});

  std::printf("request %zu bytes, reply %zu bytes, %d serial round trips, %d pipelined requests, %d rounds; "
              "load average %.1f at start\n",
              request.size(), probe.replySize, kSerialCount, kConnections * kPerConnection, rounds, loadAverage());
  for (int round = 0; round < rounds; ++round) {
    for (Side& side : sides) {
      Result r;
      r.ok = serialRoundTrips(side.port, request, r) && (!side.pipelined || pipelinedThroughput(side.port, request, r));
      if (!r.ok) {
        std::fprintf(stderr, "measuring %s failed\n", side.name.c_str());
        return 1;
      }
      side.rounds.push_back(r);
    }
  }
  std::printf("load average %.1f at the end; medians over %d rounds:\n", loadAverage(), rounds);
  const Side& echoSide = sides[sides.size() - 3];
  const Side& rawSide = sides[sides.size() - 2];
  const double echoP50 = medianOf(echoSide.rounds, &Result::p50us), rawP50 = medianOf(rawSide.rounds, &Result::p50us);
  const double echoRate = medianOf(echoSide.rounds, &Result::perSecond);
  const double rawRate = medianOf(rawSide.rounds, &Result::perSecond);
  for (const Side& side : sides) {
    const double p50 = medianOf(side.rounds, &Result::p50us), p99 = medianOf(side.rounds, &Result::p99us);
    std::printf("%-44s serial p50 %7.1f us  p99 %7.1f us  (%.2fx echo, %.2fx raw)", side.name.c_str(), p50, p99,
                p50 / echoP50, p50 / rawP50);
    if (side.pipelined) {
      const double rate = medianOf(side.rounds, &Result::perSecond);
      std::printf("  pipelined %8.0f replies/s (%.2fx echo, %.2fx raw)", rate, rate / echoRate, rate / rawRate);
    }
    std::printf("\n");
  }
  std::printf("(pipelined: %d connections x %d in flight; the floor is serial only)\n", kConnections, kWindow);
  processes.clear();
  printAllocations();
  return 0;
}
