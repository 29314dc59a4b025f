// The network system on its own thread with real TCP clients on loopback:
// the received queue and its limit, replies, framing violations, peer
// identification and the lost-peer notice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/cmd_envelope.h"
#include "framework/command_socket.h"
#include "framework/frame_codec.h"
#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "net/korvex_client_socket.h"
#include "net/korvex_net_system.h"
#include "framework/ini_file.h"
#include "service/settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace {

using kxtest::Bytes;
using kxtest::ReceivedFrame;
using Clock = std::chrono::steady_clock;
using kxtest::kPatience;

// ---------------------------------------------------------------------------
// Helpers

template <class Pred>
bool waitUntil(Pred pred) {
  // The condition is tried before the clock is read, so one that already holds succeeds at once.
  // It is not called again after returning true, which lets popRequest() use a condition that
  // takes something out of the queue.
  const auto deadline = Clock::now() + kPatience;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A request frame whose payload starts with sequence; padded with pad bytes.
Bytes request(int32_t type, int32_t sequence, size_t pad = 0) {
  CCmdKorvexRequest r;
  r.m_type = type;
  r.m_payload.writeI32(sequence);
  // The padding goes behind the four sequence bytes, so sequenceOf() reads the same number
  // whatever the pad. The payload is therefore 4 + pad bytes long.
  r.m_payload.buffer().resize(r.m_payload.size() + pad, 0xEE);
  Bytes b;
  EXPECT_TRUE(zelk::EncodeFrame(r, b));
  return b;
}

zelk::SharedPtr<CCmdKorvexReply> reply(int32_t type, const std::wstring& text) {
  zelk::SharedPtr<CCmdKorvexReply> r(new CCmdKorvexReply());
  r->m_type = type;
  r->m_payload.writeText(text);
  return r;
}

// Type and first payload text of a received reply frame.
std::pair<int32_t, std::wstring> readReply(const ReceivedFrame& f) {
  // Decoding takes two steps: the frame body gives the reply with its type and raw payload, then a
  // second reader takes the text out of that payload.
  CCmdKorvexReply r;
  PackReader in(f.body);
  EXPECT_TRUE(r.Read(in));
  zelk::String text;
  PackReader payload(r.m_payload.buffer());
  payload.readText(text);
  return {r.m_type, text};
}

int32_t sequenceOf(const CommandEntry& e) {
  // The request is dereferenced without a check, so callers first assert that the entry has one.
  PackReader in(e.request->m_payload.buffer());
  int32_t v = -1;
  in.readI32(v);
  return v;
}

CCmdPeerIdentify identity(uint8_t uuidByte, const std::wstring& name, const std::wstring& key) {
  CCmdPeerIdentify id;
  id.m_kind = 3;
  id.m_uuid.fill(0);
  id.m_uuid[15] = uuidByte;
  id.m_port = static_cast<uint16_t>(7000 + uuidByte);
  id.m_serverName = name;
  id.m_address = L"10.1.1." + std::to_wstring(uuidByte);
  id.m_version = L"2.4." + std::to_wstring(uuidByte);
  id.m_key = key;
  return id;
}

// A framework command that travels the received queue under its own id.
struct FrameworkCommand : CCmdKorvexRequest {
  // The id goes to the base constructor, replacing the 0x100 of an ordinary request. Deriving from
  // the request class lets the object be handed to PushRecvCmd().
  explicit FrameworkCommand(uint16_t id) : CCmdKorvexRequest(id) {}
};

// ---------------------------------------------------------------------------
// Fixture: a temp folder with the ini, the network system on its thread.

class NetSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are read from this path in startServer(), so it has to be set before any test
    // starts the network system.
    SetIniPathForTesting(m_folder.file("KorvexSvr.ini"));
  }

  // This also runs when a failed assertion leaves the test early, and it copes with a server that
  // was never started or is already stopped.
  void TearDown() override { stopServer(); }

  // Writes the ini: IP 127.0.0.1, the port (m_port unless given; 0 lets the
  // system choose), and the given extra lines per section.
  void writeIni(const std::string& database = "", const std::string& server = "", int port = -1) {
    // Truncating drops the lines of an earlier round, so a test that restarts the server sees only
    // the settings it has just written.
    std::ofstream ini(m_folder.file("KorvexSvr.ini"), std::ios::trunc);
    // The port is an int so that -1 can stand for m_port and a value above 65535 can be written as
    // it is.
    ini << "[Database]\n" << database << "\n[Korvex Server]\nIP=127.0.0.1\nPort=" << (port < 0 ? m_port : port) << "\n"
        << server << "\n";
  }

  // Starts the network system on its own thread and waits until it accepts;
  // m_port is then the port it listens on.
  void startServer(std::function<void()> wakeMain = {}) {
    // Counted before the start, because a test may start the server several times with one log.
    // Waiting for one line more than this cannot be satisfied by an older start.
    const size_t listeningLines = m_log.count(L"listening on 127.0.0.1:");
    m_net = zelk::Handle_T<Korvex_NetSystem>(new Korvex_NetSystem(readServerSettings().net, std::move(wakeMain)));
    m_thread = zelk::Thread::createInstance();
    ASSERT_TRUE(m_thread->start(m_net.get()));
    // The listening line is logged only when the system chooses the port. Waiting for it with a
    // port from the ini would run into the timeout.
    if (m_port == 0) {  // the newest of those lines
      ASSERT_TRUE(m_log.waitFor(L"listening on 127.0.0.1:", listeningLines + 1));
      // There is no break, so each match overwrites the one before and the last line, that of the
      // current start, wins.
      for (const zelk::String& line : m_log.texts())
        if (auto port = kxtest::listeningPortInLog(zelk::toUtf8(line) + "\n")) m_port = *port;
      ASSERT_NE(m_port, 0);
    }
    // A thread that has stopped ends the wait too, so a failed start is reported by the next
    // assertion at once instead of after the full patience.
    ASSERT_TRUE(waitUntil([&] { return kxtest::RawClient(m_port).connected() || !m_thread->isRunning(); }));
    ASSERT_TRUE(m_thread->isRunning());
    // The probe connections above come and go without a trace.
    ASSERT_TRUE(waitUntil([&] { return Korvex_NetSystem::current() == m_net.get(); }));
  }

  // Stops the network system; the next start lets the system choose a port again.
  void stopServer() {
    // The thread was given a raw pointer to the network system, so it is stopped and released
    // before m_net lets go of that object.
    if (m_thread) m_thread->stop();
    m_thread.reset();
    m_net.reset();
    m_port = 0;
  }

  CommandEntry popRequest() {
    CommandEntry e;
    // Each try pops, and the assignment keeps what came out, so the entry that ends the wait is
    // the one returned. On timeout the entry has a null command, which callers have to check.
    waitUntil([&] { return (e = m_net->PopRecvCmd()).command != nullptr; });
    return e;
  }

  // Waits until the server has closed its side of connection.
  bool waitServerClosed(const CommandEntry& e) {
    // The entry still holds the connection object after the socket is gone, so its handle can be
    // asked; -1 marks it closed.
    return waitUntil([&] { return e.connection->socketHandle() == -1; });
  }

  kxtest::TempDir m_folder{"net_system_test"};
  uint16_t m_port = 0;  // 0 until startServer() learns the port the system chose
  // Declared before the network system and its thread, so it is destroyed after both.
  kxtest::LogCapture m_log;
  zelk::Handle_T<Korvex_NetSystem> m_net;
  zelk::Handle_T<zelk::Thread> m_thread;
};

// ---------------------------------------------------------------------------
// Received queue

TEST_F(NetSystemTest, RequestsArriveInOrderWithTheirConnection) {
  writeIni();
  startServer();

  kxtest::RawClient a(m_port), b(m_port);
  ASSERT_TRUE(a.connected() && b.connected());
  // An id without decoder is read and passed over; the connection goes on.
  Bytes unknown = {4, 0, 0, 0, 0x77, 0x77, 1, 2};
  // In the unknown frame the leading 4 is a little-endian length that counts the two id bytes and
  // the two body bytes, but not itself. The id is 0x7777.
  Bytes burst;
  for (int i = 1; i <= 3; ++i) {
    Bytes f = request(2, i);
    burst.insert(burst.end(), f.begin(), f.end());
    // Placed after the first request, so requests 2 and 3 arrive only if the reader skips exactly
    // this frame and finds the next boundary.
    if (i == 1) burst.insert(burst.end(), unknown.begin(), unknown.end());
  }
  // All four frames go out in one send, so the server has to split them itself.
  a.sendBytes(burst);
  std::vector<CommandEntry> fromA;
  // A's requests are taken out before b sends anything, because the order between two connections
  // would otherwise be open.
  for (int i = 0; i < 3; ++i) fromA.push_back(popRequest());
  b.sendBytes(request(5, 9));
  CommandEntry fromB = popRequest();

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(fromA[i].request);
    EXPECT_EQ(fromA[i].command->id(), 0x100);
    EXPECT_EQ(fromA[i].request->m_type, 2);
    EXPECT_EQ(sequenceOf(fromA[i]), i + 1);
    EXPECT_EQ(fromA[i].connection.get(), fromA[0].connection.get());
  }
  EXPECT_NE(dynamic_cast<Korvex_ClientSocket*>(fromA[0].connection.get()), nullptr);
  EXPECT_EQ(fromA[0].connection->getPeerName(), a.peerName());
  ASSERT_TRUE(fromB.request);
  EXPECT_EQ(fromB.request->m_type, 5);
  EXPECT_NE(fromB.connection.get(), fromA[0].connection.get());
  EXPECT_EQ(fromB.connection->getPeerName(), b.peerName());
  // An empty queue shows that the unknown frame left no entry behind.
  EXPECT_FALSE(m_net->PopRecvCmd().command);
  EXPECT_TRUE(m_log.warnings().empty());
}

// The received queue wakes the main system thread as soon as a request is in.
TEST_F(NetSystemTest, ReceivedRequestCallsTheWakeCallback) {
  // Atomic because the callback runs outside the test's own thread.
  std::atomic<int> wakes{0};
  writeIni();
  startServer([&] { ++wakes; });
  kxtest::RawClient a(m_port);
  a.sendBytes(request(14, 1));
  CommandEntry e = popRequest();
  EXPECT_TRUE(e.request);
  // The request can be popped before the callback has run, so the count is waited for instead of
  // being read once.
  EXPECT_TRUE(waitUntil([&] { return wakes.load() >= 1; }));
}

TEST_F(NetSystemTest, FullQueueDropsAllButFrameworkIds) {
  // Limit 3 keeps the first three requests, and limit 0 keeps none. Each round restarts the server
  // so that the new limit is read.
  for (int limit : {3, 0}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    m_log.clear();
    writeIni("MaxOfRecvCmdQueue=" + std::to_string(limit));
    startServer();
    kxtest::RawClient a(m_port);
    // Two requests more than the limit are sent, so both rounds drop exactly two from the socket.
    for (int i = 0; i < limit + 2; ++i) a.sendBytes(request(2, i));
    // The second drop line means that all the frames sent have been dealt with. From here the
    // queue holds exactly limit entries and the pushes below meet a full queue.
    ASSERT_TRUE(m_log.waitFor(L"[AS]CMD:100被丢弃", 2));

    // The queue is full: framework ids still pass, everything else is dropped.
    struct Push {
      uint16_t id;
      bool queued;
    };
    // The ids are decimal here but hexadecimal in the log: 256 is 100, 23 is 17 and 113 is 71. The
    // refused 23 and 113 lie right beside the accepted 22 and 114, which pins the edges of the
    // exempt ids.
    const std::vector<Push> pushes = {{256, false}, {22, true}, {114, true}, {115, true}, {23, false}, {113, false}};
    for (const auto& p : pushes)
      m_net->PushRecvCmd(nullptr, zelk::SharedPtr<CCmdKorvexRequest>(new FrameworkCommand(p.id)));
    // Two drops came from the socket and one from the pushed 256, which makes three. With one each
    // for 23 and 113 the warnings total five.
    EXPECT_EQ(m_log.count(L"[AS]CMD:100被丢弃"), 3u);
    EXPECT_EQ(m_log.count(L"[AS]CMD:17被丢弃"), 1u);
    EXPECT_EQ(m_log.count(L"[AS]CMD:71被丢弃"), 1u);
    EXPECT_EQ(m_log.warnings().size(), 5u);

    // A full queue refuses the newcomer and keeps what it has, so the oldest sequences 0, 1 and 2
    // remain for limit 3. With limit 0 the loop does not run.
    for (int i = 0; i < limit; ++i) {
      CommandEntry e = m_net->PopRecvCmd();
      ASSERT_TRUE(e.request);
      EXPECT_EQ(e.command->id(), 0x100);
      EXPECT_EQ(sequenceOf(e), i);
    }
    // The exempt commands stand behind the requests in the order of their pushes, so with limit 3
    // the queue had grown to six entries.
    for (uint16_t id : {22, 114, 115}) {
      CommandEntry e = m_net->PopRecvCmd();
      ASSERT_TRUE(e.command);
      EXPECT_EQ(e.command->id(), id);
    }
    EXPECT_FALSE(m_net->PopRecvCmd().command);
    stopServer();
  }
}

// ---------------------------------------------------------------------------
// Replies

TEST_F(NetSystemTest, RepliesLeaveInQueueOrder) {
  writeIni();
  startServer();
  kxtest::RawClient a(m_port);
  a.sendBytes(request(2, 1));
  CommandEntry e = popRequest();
  // The connection of the popped entry is the address for the replies. All five are pushed before
  // the first is read, so their order rests on the send queue.
  for (int i = 0; i < 5; ++i) m_net->PushSendCmd(e.connection, reply(2, L"reply " + std::to_wstring(i)));
  for (int i = 0; i < 5; ++i) {
    std::optional<ReceivedFrame> f = a.readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, 0x100);
    EXPECT_EQ(readReply(*f), std::make_pair(2, L"reply " + std::to_wstring(i)));
  }
}

TEST_F(NetSystemTest, ReplyForClosedConnectionIsDroppedSilently) {
  writeIni();
  startServer();
  kxtest::RawClient gone(m_port), stays(m_port);
  gone.sendBytes(request(2, 1));
  CommandEntry toGone = popRequest();
  stays.sendBytes(request(2, 2));
  CommandEntry toStays = popRequest();

  gone.close();
  // Without this wait the reply could be pushed while the server still takes the connection for
  // open, and the case under test would not arise.
  ASSERT_TRUE(waitServerClosed(toGone));
  m_net->PushSendCmd(toGone.connection, reply(2, L"lost"));
  m_net->PushSendCmd(toStays.connection, reply(2, L"kept"));
  // Replies leave in order, so the one for the closed connection has been dealt with.
  std::optional<ReceivedFrame> f = stays.readFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(readReply(*f).second, L"kept");
  EXPECT_TRUE(m_log.warnings().empty()) << "a tool that leaves, and its dropped reply, leave no warning";
}

TEST_F(NetSystemTest, OversizedReplyIsRefusedAndTheConnectionGoesOn) {
  writeIni();
  startServer();
  kxtest::RawClient a(m_port);
  a.sendBytes(request(2, 1));
  CommandEntry e = popRequest();
  zelk::SharedPtr<CCmdKorvexReply> huge(new CCmdKorvexReply());
  // The payload alone is as long as the largest frame that may be sent, so the envelope around it
  // pushes the frame over the limit.
  huge->m_payload.buffer().assign(zelk::FrameLimits::kMaxSentLength, 0);
  m_net->PushSendCmd(e.connection, huge);
  // This reply must be the first frame the client sees, which shows that no part of the refused
  // one was written to the stream.
  m_net->PushSendCmd(e.connection, reply(2, L"after"));
  std::optional<ReceivedFrame> f = a.readFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(readReply(*f).second, L"after");
  const auto warnings = m_log.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].contains(a.peerName())) << zelk::toUtf8(warnings[0]);
  EXPECT_NE(e.connection->socketHandle(), -1);
}

// ---------------------------------------------------------------------------
// Framing violations

TEST_F(NetSystemTest, BadFrameLengthClosesWithOneWarning) {
  writeIni();
  startServer();
  // 65537 is one above the largest length, 0 and 1 are too short to hold the two-byte id, and
  // 0xFFFFFFFF would be -1 if it were taken as signed.
  for (uint32_t length : {65537u, 0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("length " + std::to_string(length));
    m_log.clear();
    kxtest::RawClient a(m_port);
    Bytes head(4);
    std::memcpy(head.data(), &length, 4);
    // An id of 0x100 and four more bytes follow, so the server has a plausible command at hand and
    // must refuse it for its length alone.
    head.insert(head.end(), {0x00, 0x01, 0, 0, 0, 0});
    a.sendBytes(head);
    EXPECT_TRUE(a.waitClosedByServer());
    // The client can see the close before the warning is in the log, so the log is waited for
    // separately.
    ASSERT_TRUE(m_log.waitFor(a.peerName()));
    EXPECT_EQ(m_log.warnings(), std::vector<zelk::String>{L"protocol violation from " + a.peerName() + L": frame length " +
                                                          std::to_wstring(length) + L"; connection closed"});
  }
  EXPECT_FALSE(m_net->PopRecvCmd().command);

  // The largest allowed frame is taken, and a malformed envelope closes.
  kxtest::RawClient big(m_port);
  // The length field may be at most 65536 and counts 26 bytes besides the payload. request()
  // writes 4 sequence bytes itself, so the pad is 65536 - 26 - 4 = 65506 and the payload comes to
  // 65510 bytes.
  big.sendBytes(request(2, 77, 65536 - 26 - 4));
  CommandEntry e = popRequest();
  ASSERT_TRUE(e.request);
  EXPECT_EQ(e.request->m_payload.size(), 65536u - 26);

  m_log.clear();
  kxtest::RawClient malformed(m_port);
  // The length 6 is correct for the id and four bytes, so framing passes. Those four bytes are too
  // few for a request, so it is the decoding of 0x100 that fails.
  malformed.sendBytes({6, 0, 0, 0, 0x00, 0x01, 1, 2, 3, 4});
  EXPECT_TRUE(malformed.waitClosedByServer());
  ASSERT_TRUE(m_log.waitFor(malformed.peerName()));
  EXPECT_EQ(m_log.warnings(),
            std::vector<zelk::String>{L"malformed command 0x100 from " + malformed.peerName() + L"; connection closed"});
  EXPECT_FALSE(m_net->PopRecvCmd().command);
}

// ---------------------------------------------------------------------------
// Peer identification

const std::wstring kKey = L"s3cr3t-PeerKey-91";

TEST_F(NetSystemTest, PeerIdentificationNeedsTheConfiguredKey) {
  writeIni();
  startServer();
  struct Case {
    const char* name;
    std::string iniLine;
    std::wstring sentKey;
    uint8_t uuidByte;
    bool identified;
  };
  // The near misses cover a different last character, a key cut short and a key with one character
  // more, so neither a partial match nor a common beginning may pass. The all-zero uuid comes with
  // the right key and is refused on its own account.
  const std::vector<Case> cases = {
      {"no PeerKey", "", kKey, 1, false},
      {"empty PeerKey", "PeerKey=", L"", 2, false},
      {"wrong key", "PeerKey=" + zelk::toUtf8(kKey), L"s3cr3t-PeerKey-92", 3, false},
      {"prefix of the key", "PeerKey=" + zelk::toUtf8(kKey), kKey.substr(0, 5), 4, false},
      {"key with more", "PeerKey=" + zelk::toUtf8(kKey), kKey + L"0", 5, false},
      {"all-zero uuid", "PeerKey=" + zelk::toUtf8(kKey), kKey, 0, false},
      {"right key", "PeerKey=" + zelk::toUtf8(kKey), kKey, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is read once, when the server starts.
    stopServer();
    // Written after stopServer(), which resets m_port to 0. In the other order the ini would name
    // the port of the previous round.
    writeIni("", c.iniLine);
    startServer();
    // Clearing after the start leaves only lines caused by this peer, so the counts below can be
    // exact.
    m_log.clear();
    kxtest::RawClient peer(m_port);
    peer.sendCommand(identity(c.uuidByte, L"alpha", c.sentKey));
    // Commands are handled in order: once this request is in, the identification was dealt with.
    peer.sendBytes(request(14, 1));
    CommandEntry e = popRequest();
    ASSERT_TRUE(e.request);
    // The cast shows that a refused identification does not cost the connection: its later request
    // still arrives through a client socket.
    auto* client = dynamic_cast<Korvex_ClientSocket*>(e.connection.get());
    ASSERT_NE(client, nullptr);
    const auto warnings = m_log.warnings();
    if (c.identified) {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(m_log.count(L"identified"), 1u);
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].contains(peer.peerName())) << zelk::toUtf8(warnings[0]);
      EXPECT_EQ(m_log.count(L"identified"), 0u);
    }
    // Lines of every level are searched, and for the first six characters only, so a shortened key
    // in the log is caught too.
    for (const auto& line : m_log.lines()) {
      EXPECT_FALSE(line.text.contains(kKey.substr(0, 6))) << "key in the log: " << zelk::toUtf8(line.text);
    }
    // Nothing is ever answered to an identification.
    peer.close();
    ASSERT_TRUE(waitServerClosed(e));
  }
}

TEST_F(NetSystemTest, LosingAnIdentifiedPeerNotifiesTheOtherPeersOnly) {
  writeIni("", "PeerKey=" + zelk::toUtf8(kKey));
  startServer();
  kxtest::RawClient alpha(m_port), beta(m_port), tool(m_port);
  alpha.sendCommand(identity(1, L"alpha", kKey));
  beta.sendCommand(identity(2, L"beta", kKey));
  // Both must be known as peers before alpha leaves. Otherwise alpha's loss might not count as a
  // lost peer, or beta might not yet be among those notified.
  ASSERT_TRUE(m_log.waitFor(L"identified", 2));
  tool.sendBytes(request(14, 1));
  // The tool's request gives the test its connection, which is needed below to push a reply and to
  // watch for the close.
  CommandEntry toTool = popRequest();

  m_log.clear();
  alpha.close();
  std::optional<ReceivedFrame> f = beta.readFrame();
  ASSERT_TRUE(f);
  ASSERT_EQ(f->id, 531);
  CCmdServerFadeNotify notice;
  PackReader in(f->body);
  ASSERT_TRUE(notice.Read(in));
  // Nothing may follow the fields that were read, so a longer notice fails here.
  EXPECT_TRUE(in.atEnd());
  const CCmdPeerIdentify sent = identity(1, L"alpha", kKey);
  EXPECT_EQ(notice.m_kind, sent.m_kind);
  EXPECT_EQ(notice.m_uuid, sent.m_uuid);
  EXPECT_EQ(notice.m_serverName, sent.m_serverName);
  EXPECT_EQ(notice.m_version, sent.m_version);
  EXPECT_EQ(notice.m_address, sent.m_address);
  EXPECT_EQ(notice.m_port, sent.m_port);
  // Read without a wait, so the warning has to be logged before the notice reaches beta.
  const auto warnings = m_log.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], L"丢失服务器 \"alpha\" 10.1.1.1:7001");

  // The tool is no peer: its first frame is the reply queued now, not a notice.
  m_net->PushSendCmd(toTool.connection, reply(14, L"tool"));
  f = tool.readFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, 0x100);

  // A tool that leaves is no lost peer: no notice, no line.
  m_log.clear();
  tool.close();
  ASSERT_TRUE(waitServerClosed(toTool));
  // No line of any level is allowed here, which is stricter than having no warning.
  EXPECT_TRUE(m_log.lines().empty());

  // Shutting down closes the remaining peer's connection, which says so.
  stopServer();
  // The line gives the address the peer stated and then, in brackets, the real one of its socket.
  // The match stops before the client's own port, which the system chose.
  EXPECT_EQ(m_log.count(L"网络连接中断 \"beta\" 10.1.1.2:7002(127.0.0.1:"), 1u);
  EXPECT_TRUE(beta.waitClosedByServer());
  for (const auto& line : m_log.lines()) EXPECT_FALSE(line.text.contains(kKey));
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  };
  // The unequal pairs differ in the last character, in the first, or in length with either side
  // longer. The last pair adds characters beyond ASCII.
  const std::vector<Case> cases = {
      {L"", L"", true},       {L"key", L"key", true}, {L"key", L"kez", false}, {L"key", L"aey", false},
      {L"key", L"ke", false}, {L"ke", L"key", false}, {L"", L"k", false},      {L"钥匙", L"钥匙", true},
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::ConstantTimeEquals(c.a, c.b), c.equal) << zelk::toUtf8(c.a) << " / " << zelk::toUtf8(c.b);
}

// ---------------------------------------------------------------------------
// Start

// Port=0: the start line shows the port configured, the next line the one the system chose.
TEST_F(NetSystemTest, PortZeroListensOnAPortTheSystemChoseAndSaysWhich) {
  writeIni();
  startServer();
  const std::vector<zelk::String> lines = m_log.texts();
  const auto start = std::find(lines.begin(), lines.end(), L"启动中央控制服务器网络端口(127.0.0.1:0)");
  ASSERT_NE(start, lines.end());
  // The search begins at the start line, so the listening line counts only if it comes after it.
  const auto listening = std::find(start, lines.end(), L"listening on 127.0.0.1:" + std::to_wstring(m_port));
  ASSERT_NE(listening, lines.end());
  kxtest::RawClient a(m_port);
  a.sendBytes(request(14, 1));
  EXPECT_TRUE(popRequest().request);
}

TEST_F(NetSystemTest, PortIsTakenModulo65536) {
  // Setting m_port beforehand makes startServer() probe this port and skip the wait for a
  // listening line.
  m_port = kxtest::freePort();
  // The ini gets a number beyond 16 bits: a free port of 5000 would be written as 70536, and 70536
  // modulo 65536 is 5000 again.
  writeIni("", "", m_port + 65536);
  startServer();
  kxtest::RawClient a(m_port);
  a.sendBytes(request(14, 1));
  EXPECT_TRUE(popRequest().request);
  // A port of the ini's own logs the start line alone.
  EXPECT_EQ(m_log.count(L"启动中央控制服务器网络端口(127.0.0.1:" + std::to_wstring(m_port) + L")"), 1u);
  EXPECT_EQ(m_log.count(L"listening on"), 0u);
}

TEST_F(NetSystemTest, PortInUseMakesInitFail) {
  // This socket stays open until the end of the test and keeps the port occupied while the network
  // system tries to take it.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof addr;
  // The bind asked for port 0, so only getsockname() tells which port was assigned; it goes into
  // m_port for writeIni().
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  m_port = ntohs(addr.sin_port);

  writeIni();
  // The counter is static and may have been raised by earlier tests, so only its increase is
  // checked.
  const long whistlesBefore = zelk::Log::whistleFalseCount();
  // Built by hand because startServer() asserts that the server comes up. m_net and m_thread stay
  // empty, so TearDown() has nothing to stop.
  zelk::Handle_T<Korvex_NetSystem> net(new Korvex_NetSystem(readServerSettings().net));
  zelk::Handle_T<zelk::Thread> thread = zelk::Thread::createInstance();
  ASSERT_TRUE(thread->start(net.get()));
  // Starting the thread succeeds even so; the failure shows in the thread ending by itself.
  EXPECT_TRUE(waitUntil([&] { return !thread->isRunning(); }));
  thread->stop();
  // An instance whose start failed must not remain reachable through current().
  EXPECT_EQ(Korvex_NetSystem::current(), nullptr);
  EXPECT_EQ(zelk::Log::whistleFalseCount(), whistlesBefore + 1);
  // The start line is expected although the port could not be taken, so it has to be logged before
  // the outcome is known.
  EXPECT_EQ(m_log.count(L"启动中央控制服务器网络端口(127.0.0.1:" + std::to_wstring(m_port) + L")"), 1u);
  ::close(holder);
}

}  // namespace
