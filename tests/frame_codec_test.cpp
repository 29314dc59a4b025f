// Frame cutting and packing, and the analyser's handling of command ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/cmd_analyser.h"
#include "framework/command_socket.h"
#include "framework/frame_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs a frame's first 6 bytes: a 4-byte length, then a 2-byte id, in the byte order of the
// machine. The length is taken as given, so impossible values can be written too. header(65537,
// 0x100) gives 01 00 01 00 00 01 on a little-endian machine, which the byte strings in these tests
// assume.
Bytes header(uint32_t length, uint16_t id) {
  Bytes b(6);
  std::memcpy(b.data(), &length, 4);
  std::memcpy(b.data() + 4, &id, 2);
  return b;
}

// A whole frame with a body of n bytes, each byte = fill.
Bytes frame(uint16_t id, size_t n, uint8_t fill) {
  // The length counts the id and the body but not its own 4 bytes: a body of 3 bytes has length 5
  // and makes 9 bytes in all.
  Bytes b = header(static_cast<uint32_t>(n + 2), id);
  b.insert(b.end(), n, fill);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SeenFrame {
  uint16_t id;
  size_t size;
  uint8_t fill;  // first body byte, 0 when empty
  bool operator==(const SeenFrame&) const = default;
};

// The cuts must ascend and stay within the stream, since runCase subtracts neighbouring offsets as
// unsigned numbers. violationLength is compared only when violation is set.
struct DecodeCase {
  const char* name;
  Bytes stream;
  std::vector<size_t> cuts;  // the stream arrives in pieces ending at these offsets
  std::vector<SeenFrame> frames;
  bool violation;
  uint32_t violationLength;
};

// Feeds the stream piece by piece and drains the decoder after each piece,
// as the connection does after each read.
void runCase(const DecodeCase& c) {
  SCOPED_TRACE(c.name);
  zelk::FrameDecoder decoder;
  std::vector<SeenFrame> seen;
  bool violated = false;
  size_t at = 0;
  std::vector<size_t> ends = c.cuts;
  // The end of the stream closes the last piece, so a case without cuts arrives in one read. Cuts
  // {2, 5, 9, 13, 17} of a 26-byte stream give pieces of 2, 3, 4, 4, 4 and 9 bytes.
  ends.push_back(c.stream.size());
  for (size_t end : ends) {
    decoder.append(c.stream.data() + at, end - at);
    at = end;
    zelk::Frame f;
    zelk::FrameDecoder::Status s;
    // One piece can complete several frames, so next is called until it gives something other than
    // Complete. That last status stays in s and tells a wait for more bytes from a violation.
    while ((s = decoder.next(f)) == zelk::FrameDecoder::Status::Complete)
      seen.push_back({f.id, f.size, f.size ? f.body[0] : uint8_t(0)});
    if (s == zelk::FrameDecoder::Status::Violation) {
      violated = true;
      break;
    }
  }
  // Compared for violations as well: frames cut before the bad length must still have been
  // delivered.
  EXPECT_EQ(seen, c.frames);
  EXPECT_EQ(violated, c.violation);
  if (c.violation) {
    EXPECT_EQ(decoder.violationLength(), c.violationLength);
  }
}

TEST(FrameDecoder, CutsFramesAndRefusesBadLengths) {
  const Bytes big = frame(0x100, 65534, 0xAB);  // length 65536: the largest allowed
  Bytes cut = frame(0x100, 8, 6);
  // 13 of the 14 bytes remain, so the decoder must neither deliver the frame nor call it a
  // violation.
  cut.pop_back();
  // Accepted lengths run from 2, the id alone, to 65536. The cuts 1, 4, 5 and 6 fall inside the
  // length, right after it, inside the id and at the end of the header. The four-byte stream shows
  // that a bad length is refused before the id has arrived.
  const std::vector<DecodeCase> cases = {
      {"largest frame", big, {}, {{0x100, 65534, 0xAB}}, false, 0},
      {"largest frame in many reads", big, {1, 4, 5, 6, 1000, 65000}, {{0x100, 65534, 0xAB}}, false, 0},
      {"one byte over", concat({header(65537, 0x100), Bytes(65535, 1)}), {}, {}, true, 65537},
      {"length 0", header(0, 0x100), {}, {}, true, 0},
      {"length 1", concat({header(1, 0x100)}), {}, {}, true, 1},
      {"huge length", header(0xFFFFFFFFu, 0x100), {}, {}, true, 0xFFFFFFFFu},
      {"violation seen from the header alone", Bytes{0x01, 0x00, 0x01, 0x00}, {}, {}, true, 0x10001},
      {"empty body", frame(7, 0, 0), {}, {{7, 0, 0}}, false, 0},
      {"two frames in one read", concat({frame(0x100, 3, 1), frame(0x7777, 5, 2)}), {},
       {{0x100, 3, 1}, {0x7777, 5, 2}}, false, 0},
      {"frame split across reads", concat({frame(0x100, 10, 3), frame(114, 4, 4)}), {2, 5, 9, 13, 17},
       {{0x100, 10, 3}, {114, 4, 4}}, false, 0},
      {"frames before a violation are handed on", concat({frame(0x100, 2, 5), header(70000, 0x100)}), {},
       {{0x100, 2, 5}}, true, 70000},
      {"incomplete frame waits", cut, {}, {}, false, 0},
  };
  for (const auto& c : cases) runCase(c);
}

TEST(FrameDecoder, StaysViolatedAndKeepsBufferBounded) {
  zelk::FrameDecoder decoder;
  // Many small frames through one decoder: the buffer does not grow with them.
  const Bytes small = frame(0x100, 30, 9);
  zelk::Frame f;
  for (int i = 0; i < 10000; ++i) {
    // The frame is 36 bytes long, so the first 17 hold the header and 11 bytes of the body.
    decoder.append(small.data(), 17);
    decoder.append(small.data() + 17, small.size() - 17);
    ASSERT_EQ(decoder.next(f), zelk::FrameDecoder::Status::Complete);
    ASSERT_EQ(decoder.next(f), zelk::FrameDecoder::Status::NeedMore);
  }
  EXPECT_EQ(decoder.buffered(), 0u);

  const Bytes bad = header(65537, 0x100);
  decoder.append(bad.data(), bad.size());
  EXPECT_EQ(decoder.next(f), zelk::FrameDecoder::Status::Violation);
  // A well-formed frame behind the bad length changes nothing: once the length is wrong, the start
  // of the next frame can't be known.
  decoder.append(small.data(), small.size());
  EXPECT_EQ(decoder.next(f), zelk::FrameDecoder::Status::Violation);
}

// Spaces may stand only between pairs of digits. A single digit left at the end is dropped, and
// text that isn't hex makes stoi throw.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A version check request and its reply, byte for byte.
TEST(EncodeFrame, PacksTheVersionCheckByteForByte) {
  CCmdKorvexRequest request;
  request.m_type = 14;
  request.m_payload.writeText(L"1.2");
  Bytes bytes;
  ASSERT_TRUE(zelk::EncodeFrame(request, bytes));
  // The length 0x24 is 36: id 2, address 16, account count 4, type 4 and a payload of 10, which is
  // a 4-byte count of 3 and three 2-byte characters. The reply below has one more byte, its bool,
  // hence 0x25.
  EXPECT_EQ(bytes, hex("24000000 0001 00000000000000000000000000000000 00000000 0E000000 03000000 31002E003200"));

  CCmdKorvexReply reply;
  reply.m_type = 14;
  reply.m_payload.writeBool(true);
  reply.m_payload.writeText(L"1.2");
  // The same buffer is used again; EncodeFrame replaces its contents, so only the reply is found
  // in it.
  ASSERT_TRUE(zelk::EncodeFrame(reply, bytes));
  EXPECT_EQ(bytes, hex("25000000 0001 00000000000000000000000000000000 00000000 0E000000 01 03000000 31002E003200"));

  // What is encoded decodes to the same command.
  zelk::FrameDecoder decoder;
  decoder.append(bytes.data(), bytes.size());
  zelk::Frame f;
  ASSERT_EQ(decoder.next(f), zelk::FrameDecoder::Status::Complete);
  CCmdKorvexReply back;
  PackReader reader(f.body, f.size);
  ASSERT_TRUE(back.Read(reader));
  EXPECT_EQ(back.m_type, 14);
  EXPECT_EQ(back.m_payload.buffer(), reply.m_payload.buffer());
}

TEST(EncodeFrame, RefusesFramesOverTheSendLimit) {
  // Envelope overhead after the length field: id 2 + address 16 + account 4 + type 4.
  constexpr size_t kOverhead = 26;
  CCmdKorvexReply reply;
  // The account is empty and costs just its 4-byte count, so this payload brings the length
  // exactly to the limit.
  reply.m_payload.buffer().assign(zelk::FrameLimits::kMaxSentLength - kOverhead, 0x5A);
  Bytes bytes;
  ASSERT_TRUE(zelk::EncodeFrame(reply, bytes));
  uint32_t length;
  std::memcpy(&length, bytes.data(), 4);
  EXPECT_EQ(length, zelk::FrameLimits::kMaxSentLength);
  EXPECT_EQ(bytes.size(), size_t(length) + 4);

  // One byte more passes the limit. The refusal must also empty the buffer, which still held the
  // frame encoded before.
  reply.m_payload.writeU8(0);
  EXPECT_FALSE(zelk::EncodeFrame(reply, bytes));
  EXPECT_TRUE(bytes.empty());
}

// A connection's replies are packed one after another into one buffer: each
// frame whole behind the others, a refused one leaving the buffer as it was.
TEST(EncodeFrame, AppendsFramesBehindTheOnesQueued) {
  CCmdKorvexReply first, second, tooLarge;
  first.m_type = 14;
  first.m_payload.writeText(L"1.0.0");
  second.m_type = 2;
  second.m_payload.writeI32(7);
  // The payload alone equals the limit, so the envelope around it takes the frame over.
  tooLarge.m_payload.buffer().assign(zelk::FrameLimits::kMaxSentLength, 0x5A);
  Bytes one, two;
  ASSERT_TRUE(zelk::EncodeFrame(first, one));
  ASSERT_TRUE(zelk::EncodeFrame(second, two));

  Bytes queued;
  ASSERT_TRUE(zelk::AppendFrame(first, queued));
  ASSERT_TRUE(zelk::AppendFrame(second, queued));
  Bytes expected = one;
  expected.insert(expected.end(), two.begin(), two.end());
  EXPECT_EQ(queued, expected);
  // Unlike EncodeFrame, a refused AppendFrame must not clear the buffer, because replies already
  // queued are in it.
  EXPECT_FALSE(zelk::AppendFrame(tooLarge, queued));
  EXPECT_EQ(queued, expected);
}

// ---------------------------------------------------------------------------
// The analyser

struct Delivered {
  int calls = 0;
  int32_t type = 0;
  Bytes payload;
  CCommandSocket* connection = nullptr;
  intptr_t user2 = 0;
};

// Handler installed in the analyser; user1 must point to a Delivered. The cast to a reference
// throws if the command is of another class, so a wrongly decoded command can't pass unnoticed.
void recordRequest(CCommandSocket& connection, CCmdHead& command, void* user1, intptr_t user2) {
  auto* d = static_cast<Delivered*>(user1);
  auto& request = dynamic_cast<CCmdKorvexRequest&>(command);
  ++d->calls;
  d->type = request.m_type;
  d->payload = request.m_payload.buffer();
  d->connection = &connection;
  d->user2 = user2;
}

// Packs the envelope without length and id, the form in which Analyse takes a body: address,
// account, type, payload.
Bytes envelopeBody(int32_t type, const Bytes& payload) {
  CCmdKorvexRequest r;
  r.m_type = type;
  r.m_payload.writeBytes(payload.data(), payload.size());
  CCmdPackager p;
  r.Write(p);
  return p.buffer();
}

TEST(CmdAnalyser, DecodesInstalledIdsAndIgnoresOthers) {
  Delivered delivered;
  CCmdAnalyserSocket analyser;
  ASSERT_TRUE(analyser.Install(CCmdKorvexRequest().id(), CCmdKorvexRequest_ProcessSocket, recordRequest, &delivered, 7));
  // An id without a process function is refused, even though it is not yet in use.
  EXPECT_FALSE(analyser.Install(0x200, nullptr, recordRequest, nullptr, 0));
  // Declared after the analyser it points to, so the handle is destroyed first.
  zelk::Handle_T<CFrameworkClientSocket> connection(new CFrameworkClientSocket(&analyser));

  const Bytes good = envelopeBody(21, {1, 2, 3});
  Bytes cutAccount = good;
  cutAccount.resize(16 + 2);  // address, then half a text count
  Bytes textTooLong(16, 0);
  textTooLong.insert(textTooLong.end(), {0x10, 0, 0, 0, 'a', 0});  // 16 units announced, 1 present
  Bytes noType(16, 0);
  noType.insert(noType.end(), {0, 0, 0, 0, 14, 0});  // empty account, then 2 of the 4 type bytes

  using Outcome = CCmdAnalyserSocket::Outcome;
  struct Case {
    const char* name;
    uint16_t id;
    Bytes body;
    Outcome outcome;
  };
  // The last two cases carry a valid body, so only the id can be the reason they are ignored.
  const std::vector<Case> cases = {
      {"request", 0x100, good, Outcome::Handled},
      {"empty body", 0x100, {}, Outcome::Malformed},
      {"cut account", 0x100, cutAccount, Outcome::Malformed},
      {"account longer than the body", 0x100, textTooLong, Outcome::Malformed},
      {"cut type", 0x100, noType, Outcome::Malformed},
      {"unknown id", 0x7777, good, Outcome::Ignored},
      {"reply id 531 is not decoded", 531, good, Outcome::Ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that calls counts this one alone; a malformed or ignored command
    // must not reach the handler.
    delivered = {};
    EXPECT_EQ(analyser.Analyse(*connection, c.id, c.body.data(), c.body.size()), c.outcome);
    EXPECT_EQ(delivered.calls, c.outcome == Outcome::Handled ? 1 : 0);
  }

  // The table ended with an ignored id, so the good request is sent again to look at what the
  // handler received.
  delivered = {};
  analyser.Analyse(*connection, 0x100, good.data(), good.size());
  EXPECT_EQ(delivered.type, 21);
  EXPECT_EQ(delivered.payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(delivered.connection, connection.get());
  EXPECT_EQ(delivered.user2, 7);
}

}  // namespace
