// The record codec: wire bytes, tolerant and malformed reads, JSON, and the
// record layouts against the published protocol document.
#include "tools/client/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "proto/catalogue.h"
#include "framework/cmd_envelope.h"
#include "tools/client/client_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns blank-separated hex pairs into bytes: "0E 00" gives 14 and 0. A word that isn't hex makes
// stoul throw, which fails the test. Strings joined together need a blank between them, or two
// bytes would be read as one word.
Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// Gives the payload alone, without envelope or length; frame adds those.
template <class R>
Bytes pack(const R& record) {
  CCmdPackager out;
  kx::packRecord(record, out);
  return out.buffer();
}

// A whole envelope frame as the wire carries it.
Bytes frame(int32_t type, const Bytes& payload) {
  // Packs the envelope first, because the length in front of it is known only afterwards. That
  // length counts the two bytes of the id but not its own four. Requests and replies are framed
  // with the same id here.
  CCmdKorvexRequest envelope;
  envelope.m_type = type;
  envelope.m_payload.writeBytes(payload.data(), payload.size());
  CCmdPackager body;
  envelope.Write(body);
  CCmdPackager out;
  out.writeU32(static_cast<uint32_t>(body.size() + 2));
  out.writeU16(CCmdKorvexRequest::kId);
  out.writeBytes(body.buffer().data(), body.size());
  return out.buffer();
}

// Text as UTF-16 units on the wire.
void putUnits(CCmdPackager& out, std::initializer_list<uint16_t> units) {
  // Writes raw units behind their count, past the text conversion of writeText, so that unpaired
  // surrogates can reach the reader. The count is in units, not bytes or characters.
  out.writeU32(static_cast<uint32_t>(units.size()));
  for (uint16_t u : units) out.writeU16(u);
}

// ---------------------------------------------------------------------------
TEST(RecordWire, VersionCheckExampleIsByteExact) {
  // The check-version request has a body of 34 bytes: these 16, two four-byte values and a
  // ten-byte text. With the id that makes 36, the 0x24 in front.
  const std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  KX_CheckVersion_Request request;
  request.m_strVersion = L"1.2";
  EXPECT_EQ(frame(14, pack(request)),
            hex("24 00 00 00 00 01 " + zeros16 + " 00 00 00 00 0E 00 00 00 03 00 00 00 31 00 2E 00 32 00"));

  KX_CheckVersion_Reply reply;
  reply.m_bIsCurrent = true;
  reply.m_strCurrentVersion = L"1.2";
  // One byte longer than the request, for the bool ahead of the text, hence 0x25.
  Bytes replyFrame = hex("25 00 00 00 00 01 " + zeros16 + " 00 00 00 00 0E 00 00 00 01 03 00 00 00 31 00 2E 00 32 00");
  EXPECT_EQ(frame(14, pack(reply)), replyFrame);
  // One byte for the bool, four for the text's count and two for each of its three characters.
  EXPECT_EQ(kx::packedSize(reply), 11u);

  // And back: the envelope, then the record from its payload.
  PackReader body(replyFrame.data() + 6, replyFrame.size() - 6);
  CCmdKorvexReply envelope;
  ASSERT_TRUE(envelope.Read(body));
  EXPECT_EQ(envelope.m_type, 14);
  KX_CheckVersion_Reply back;
  EXPECT_EQ(kx::unpackRecord(envelope.m_payload.buffer(), back), kx::ReadStatus::Complete);
  EXPECT_TRUE(back.m_bIsCurrent);
  EXPECT_EQ(back.m_strCurrentVersion, L"1.2");
}

// Each list starts with a four-byte count, written even when the list is empty. -2 goes out in
// two's complement, and 1.5f is 0x3FC00000 with its lowest byte first.
TEST(RecordWire, ScalarsAndListsAreLittleEndianInFieldOrder) {
  KX_OnlineQuery_DaysOnline_Reply reply;
  reply.m_Error = L"0";
  reply.m_vecDate = {L"a"};
  reply.m_vecAvgOnline = {-2};
  reply.m_vecMaxOnline = {};
  reply.m_vecAvgMaxRatio = {1.5f};
  // Each piece ends in a blank because the compiler joins them into one string; without it the
  // last byte of one and the first of the next would run together.
  EXPECT_EQ(pack(reply), hex("01 00 00 00 30 00 "              // m_Error "0"
                             "01 00 00 00 01 00 00 00 61 00 "  // m_vecDate ["a"]
                             "01 00 00 00 FE FF FF FF "        // m_vecAvgOnline [-2]
                             "00 00 00 00 "                    // m_vecMaxOnline []
                             "01 00 00 00 00 00 C0 3F"));      // m_vecAvgMaxRatio [1.5f]
}

// With no fields to read, any bytes are trailing bytes, and those don't make a read incomplete.
TEST(RecordWire, EmptyRecordPacksNothingAndReadsComplete) {
  KX_ServerSystemInfo_Request request;
  EXPECT_TRUE(pack(request).empty());
  Bytes junk = {1, 2, 3};
  EXPECT_EQ(kx::unpackRecord(junk, request), kx::ReadStatus::Complete);
}

// ---------------------------------------------------------------------------
KX_LingYuanGou_Reply sampleZeroPrice() {
  // Shared by the binary and the JSON round trip. It gathers values that are easily lost: an empty
  // text and an empty list, a character beyond the BMP, the largest i32, and a nested record left
  // empty between two filled ones, so that a slip by one position shows.
  KX_LingYuanGou_Reply r;
  r.m_Error = L"0";
  r.m_vecUserId = {L"u1", L"", L"用户\U0001F600"};
  r.m_vecEmptyText = {};
  r.m_vecNoInputCount = {0, -1, 2147483647};
  ZeroPriceStateTimes first;
  first.m_vecNoInputTime = {L"2016-08-01 10:00:00"};
  ZeroPriceStateTimes empty;
  ZeroPriceStateTimes last;
  last.m_vecFinishTime = {L"x", L"y"};
  r.m_vecStateTimes = {first, empty, last};
  return r;
}

TEST(RecordRoundTrip, NestedListsEmptyListsAndWideText) {
  KX_LingYuanGou_Reply r = sampleZeroPrice();
  Bytes bytes = pack(r);
  // packedSize is computed apart from packing, so the two have to be held together by a test.
  EXPECT_EQ(bytes.size(), kx::packedSize(r));
  KX_LingYuanGou_Reply back;
  ASSERT_EQ(kx::unpackRecord(bytes, back), kx::ReadStatus::Complete);
  EXPECT_EQ(back.m_vecUserId, r.m_vecUserId);
  EXPECT_EQ(back.m_vecNoInputCount, r.m_vecNoInputCount);
  ASSERT_EQ(back.m_vecStateTimes.size(), 3u);
  EXPECT_EQ(back.m_vecStateTimes[0].m_vecNoInputTime, r.m_vecStateTimes[0].m_vecNoInputTime);
  EXPECT_TRUE(back.m_vecStateTimes[1].m_vecFinishTime.empty());
  EXPECT_EQ(back.m_vecStateTimes[2].m_vecFinishTime, r.m_vecStateTimes[2].m_vecFinishTime);
  // Packing again compares the fields not checked one by one above.
  EXPECT_EQ(pack(back), bytes);
}

// Compares bytes rather than values, because -0.0f == 0.0f would hide a lost sign. The smallest
// denormal and the largest float cover both ends of the range.
TEST(RecordRoundTrip, FloatsKeepEveryBit) {
  KX_OverviewPay_Reply r;
  r.m_fTodayPayPel4 = 0.1f;
  r.m_fYesterdayPayPel4 = -123456.78f;
  r.m_fThisMonthPayPel4 = std::numeric_limits<float>::denorm_min();
  r.m_fLastMonthPayPel4 = std::numeric_limits<float>::max();
  r.m_fRangePayPel5 = -0.0f;
  r.m_iRangePayerPel5 = -7;
  r.m_strUpToTime = L"2016-08-01";
  KX_OverviewPay_Reply back;
  ASSERT_EQ(kx::unpackRecord(pack(r), back), kx::ReadStatus::Complete);
  EXPECT_EQ(pack(back), pack(r));
  EXPECT_TRUE(std::signbit(back.m_fRangePayPel5));
  EXPECT_EQ(back.m_iRangePayerPel5, -7);
}

TEST(RecordRoundTrip, NestedRecordsAndBools) {
  KX_OverviewPayPreference_Reply r;
  r.m_Error = L"0";
  r.m_OverviewPayPreToday._iBuy1000Give200Times = 1;
  r.m_OverviewPayPreRange._iBuyLetvRemoteMoney = 631;
  Bytes bytes = pack(r);
  // The text "0" takes 4 + 2 bytes, then come five nested records of 24 four-byte counts: 486 in
  // all. Nested records follow each other directly, with no count or marker of their own.
  EXPECT_EQ(bytes.size(), 4 + 2 + 5 * 24 * 4u);
  KX_OverviewPayPreference_Reply back;
  ASSERT_EQ(kx::unpackRecord(bytes, back), kx::ReadStatus::Complete);
  EXPECT_EQ(back.m_OverviewPayPreToday._iBuy1000Give200Times, 1);
  EXPECT_EQ(back.m_OverviewPayPreRange._iBuyLetvRemoteMoney, 631);

  // Any non-zero byte reads as true; written back as 1.
  Bytes login = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  KX_Login_Reply reply;
  ASSERT_EQ(kx::unpackRecord(login, reply), kx::ReadStatus::Complete);
  EXPECT_TRUE(reply.m_bSuccess);
  EXPECT_EQ(pack(reply)[0], 1);
}

// ---------------------------------------------------------------------------
TEST(RecordRead, PayloadEndingAtAFieldBoundaryIsShortAndKeepsDefaults) {
  // A payload that stops between two fields is tolerated as Short: fields that arrived are set and
  // the others keep their defaults. This differs from a cut inside a field, which is Malformed.
  KX_Payment_Pay_Request full;
  full.m_strReserved = L"";
  full.m_strUserId = L"42";
  full.m_strStartDate = L"2016-08-01";
  full.m_strEndDate = L"2016-08-31";
  full.m_strChannel = L"ch";
  full.m_strGoodsName = L"g";
  full.m_iExcludeInternal = 1;
  Bytes bytes = pack(full);

  // Field boundaries of the record, from its own fields.
  std::vector<size_t> boundaries = {0};
  // Adds up the packed sizes in wire order, so boundaries[i] is the offset behind the first i
  // fields. With the empty text first and "42" second, the offsets begin 0, 4, 12.
  KX_Payment_Pay_Request::visitFields(full, [&](const char*, const auto& field) {
    boundaries.push_back(boundaries.back() + kx::detail::packedValueSize(field));
  });
  // The cuts below mean nothing unless the sizes add up to the packed record, so the test stops
  // here otherwise.
  ASSERT_EQ(boundaries.back(), bytes.size());
  // Leaves out the last boundary, which is the whole record and reads Complete. The first, 0, is
  // an empty payload and reads Short.
  for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
    KX_Payment_Pay_Request r;
    Bytes cut(bytes.begin(), bytes.begin() + boundaries[i]);
    EXPECT_EQ(kx::unpackRecord(cut, r), kx::ReadStatus::Short) << "cut after " << i << " fields";
    // The start date is the third field, so it is there once three fields have arrived. The last
    // field is missing from every cut.
    EXPECT_EQ(r.m_strStartDate, i >= 3 ? L"2016-08-01" : L"");
    EXPECT_EQ(r.m_iExcludeInternal, 0);
  }

  // The whole record, and trailing bytes after it, read complete.
  Bytes longer = bytes;
  // One extra byte stands for fields that a longer layout might append; it is ignored.
  longer.push_back(0xAB);
  for (const Bytes& b : {bytes, longer}) {
    KX_Payment_Pay_Request r;
    EXPECT_EQ(kx::unpackRecord(b, r), kx::ReadStatus::Complete);
    EXPECT_EQ(r.m_iExcludeInternal, 1);
    EXPECT_EQ(r.m_strChannel, L"ch");
  }
}

TEST(RecordRead, CutFieldsAndImpossibleCountsAreMalformed) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each row announces more than it holds. FF FF FF FF claims 4294967295 elements with nothing
  // behind it, so a count has to be weighed against the bytes left before memory is reserved for
  // it. In the last row, five units need ten bytes and two are there.
  const Case cases[] = {
      {"inside a text count", hex("03 00")},
      {"inside a text's units", hex("03 00 00 00 31 00 2E")},
      {"text count beyond the payload", hex("FF FF FF FF 31 00")},
      {"list count 2^32-1", hex("FF FF FF FF")},
      {"list count larger than its elements", hex("02 00 00 00 01 00 00 00 61 00")},
      {"inside a list element", hex("01 00 00 00 05 00 00 00 61 00")},
  };
  for (const Case& c : cases) {
    KX_InsertMac_Request r;
    EXPECT_EQ(kx::unpackRecord(c.bytes, r), kx::ReadStatus::Malformed) << c.name;
  }

  // A cut i32 after whole texts.
  KX_OnlineQuery_DaysOnline_Request days;
  days.m_strStartDate = L"2016-08-01";
  days.m_iDays = 7;
  Bytes bytes = pack(days);
  // Leaves three of the last field's four bytes. That is no field boundary, so the result is
  // Malformed and not Short.
  bytes.pop_back();
  EXPECT_EQ(kx::unpackRecord(bytes, days), kx::ReadStatus::Malformed);

  // A list of records cut inside its second record; a nested record cut
  // inside itself is cut too, even at one of its own field boundaries.
  KX_ServerSystemInfo_Reply info;
  info.m_vecSystemInfo.resize(2);
  info.m_vecSystemInfo[1].m_strServerName = L"db1";
  bytes = pack(info);
  bytes.resize(bytes.size() - 4);
  EXPECT_EQ(kx::unpackRecord(bytes, info), kx::ReadStatus::Malformed);

  KX_OverviewPayPreference_Reply pref;
  bytes = pack(pref);
  bytes.resize(4 + 4 * 3);  // m_Error, then three of the first period's 24 counts
  EXPECT_EQ(kx::unpackRecord(bytes, pref), kx::ReadStatus::Malformed);

  // A huge count of records whose minimum size the bytes cannot hold.
  CCmdPackager huge;
  // Each system-info record has four texts and so needs at least 16 bytes. 0x40000000 times 16 is
  // 2^34, which wraps to 0 in 32 bits, so a size check done in 32 bits would let this count
  // through.
  huge.writeText(L"0");
  huge.writeU32(0x40000000);
  huge.writeU32(0);
  KX_ServerSystemInfo_Reply big;
  EXPECT_EQ(kx::unpackRecord(huge.buffer(), big), kx::ReadStatus::Malformed);
}

// Bad units do not fail a read: each unpaired one becomes a single U+FFFD, and the units around it
// are kept. A reversed pair therefore gives two replacements.
TEST(RecordRead, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::initializer_list<uint16_t> units;
    std::wstring expected;
  };
  const Case cases[] = {
      {"lone high then letter", {0xD800, 'a'}, L"\uFFFDa"}, {"lone low", {'a', 0xDC00}, L"a\uFFFD"},
      {"high at the end", {'b', 0xDBFF}, L"b\uFFFD"},       {"reversed pair", {0xDC00, 0xD800}, L"\uFFFD\uFFFD"},
      {"valid pair", {0xD83D, 0xDE00}, L"\U0001F600"},
  };
  for (const Case& c : cases) {
    CCmdPackager out;
    putUnits(out, c.units);
    KX_CheckVersion_Request r;
    ASSERT_EQ(kx::unpackRecord(out.buffer(), r), kx::ReadStatus::Complete) << c.name;
    EXPECT_EQ(r.m_strVersion, c.expected) << c.name;
  }
  // Characters beyond the BMP go out as a surrogate pair: two units.
  KX_CheckVersion_Request wide;
  wide.m_strVersion = L"\U0001F600";
  // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00, each sent with the low byte first.
  EXPECT_EQ(pack(wide), hex("02 00 00 00 3D D8 00 DE"));

  // What is no character goes out as U+FFFD, alone or beside a pair; the
  // size announced before packing is the size packed.
  struct Written {
    const char* name;
    std::wstring text;
    const char* bytes;
  };
  // These texts put single values above 0xFFFF into a wchar_t, so they need one of 32 bits. The
  // third has three characters but four units, which shows that the announced count must come from
  // the converted text, not from its length.
  const Written written[] = {
      {"a lone surrogate", std::wstring{L'a', wchar_t(0xD800), L'b'}, "03 00 00 00 61 00 FD FF 62 00"},
      {"beyond U+10FFFF", std::wstring{wchar_t(0x110000)}, "01 00 00 00 FD FF"},
      {"a lone surrogate beside a pair", std::wstring{wchar_t(0xDC00), wchar_t(0x1F600), L'z'},
       "04 00 00 00 FD FF 3D D8 00 DE 7A 00"},
      {"the last one-unit character and the first pair", std::wstring{wchar_t(0xFFFF), wchar_t(0x10000)},
       "03 00 00 00 FF FF 00 D8 00 DC"},
  };
  for (const Written& c : written) {
    KX_CheckVersion_Request r;
    r.m_strVersion = c.text;
    EXPECT_EQ(pack(r), hex(c.bytes)) << c.name;
    // A replaced character takes one unit, a pair two; both the size calculation and the writer
    // must apply the same rule, or the announced size would be wrong.
    EXPECT_EQ(kx::packedSize(r), pack(r).size()) << c.name;
  }
}

// ---------------------------------------------------------------------------
TEST(RecordJson, FieldNamesListsNestedRecordsAndFloats) {
  KX_ServerSystemInfo_Reply info;
  info.m_Error = L"0";
  info.m_vecSystemInfo.resize(1);
  info.m_vecSystemInfo[0].m_strServerNameCn = L"数据库";
  // Comparing parsed JSON makes the order of keys irrelevant. Texts left unset still appear, as
  // empty strings.
  EXPECT_EQ(kx::toJson(info), nlohmann::json::parse(R"({"m_Error": "0", "m_vecSystemInfo": [
      {"m_strServerName": "", "m_strServerNameCn": "数据库", "m_strSystemInfo": "", "m_strCreateTime": ""}]})"));

  KX_OnlineQuery_DaysOnline_Reply days;
  // 0.1f widened to double would print as 0.10000000149011612, so the float has to be written in
  // its short form. NaN has no JSON number and becomes null.
  days.m_vecAvgMaxRatio = {0.1f, 0.5f, NAN};
  nlohmann::json j = kx::toJson(days);
  EXPECT_EQ(j["m_vecAvgMaxRatio"].dump(), "[0.1,0.5,null]");
  // An empty list is written as [], so a client need not tell it from null.
  EXPECT_TRUE(j["m_vecDate"].is_array());

  KX_Login_Reply login;
  login.m_bSuccess = true;
  EXPECT_EQ(kx::toJson(login)["m_bSuccess"], true);
}

TEST(RecordJson, RoundTripAndMissingKeysKeepDefaults) {
  KX_LingYuanGou_Reply r = sampleZeroPrice();
  KX_LingYuanGou_Reply back;
  kx::fromJson(kx::toJson(r), back);
  // Comparing the packed bytes covers each field of the record, nested lists included.
  EXPECT_EQ(pack(back), pack(r));

  KX_OverviewPay_Reply pay;
  pay.m_fTodayPayPel4 = 0.1f;
  KX_OverviewPay_Reply payBack;
  kx::fromJson(kx::toJson(pay), payBack);
  // The short decimal form must lead back to the very same float, hence exact equality.
  EXPECT_EQ(payBack.m_fTodayPayPel4, 0.1f);

  KX_MOVRA_Pay_Request request;
  // Set before reading, to show that a key missing from the JSON leaves the record's present value
  // alone and does not reset it.
  request.m_iDays = 9;
  kx::fromJson(nlohmann::json::parse(R"({"m_strStartDate": "2016-08-01"})"), request);
  EXPECT_EQ(request.m_strStartDate, L"2016-08-01");
  EXPECT_EQ(request.m_iDays, 9);
}

// Types are not converted: a number is no text, "7" is no number, and 1.5 is not cut to 1. The two
// large values lie one beyond each end of int32_t. A key the record doesn't have is an error too,
// so a misspelt name can't pass unnoticed.
TEST(RecordJson, BadInputThrowsNamingTheField) {
  struct Case {
    const char* json;
    const char* mentions;
  };
  const Case cases[] = {
      {R"({"m_strStartDate": 5})", "m_strStartDate"},
      {R"({"m_iDays": "7"})", "m_iDays"},
      {R"({"m_iDays": 1.5})", "m_iDays"},
      {R"({"m_iDays": 2147483648})", "m_iDays"},
      {R"({"m_iDays": -2147483649})", "m_iDays"},
      {R"({"m_strDays": 7})", "m_strDays"},
      {R"([1, 2])", "KX_MOVRA_Request"},
  };
  for (const Case& c : cases) {
    KX_MOVRA_Pay_Request r;
    try {
      kx::fromJson(nlohmann::json::parse(c.json), r);
      // Reached only when nothing was thrown. It records the failure without ending the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }

  KX_ServerSystemInfo_Reply info;
  EXPECT_THROW(
      {
        try {
          // The first element is an empty object, which is valid as missing keys keep their
          // defaults. The error must therefore come from the second and carry its index, [1].
          kx::fromJson(nlohmann::json::parse(R"({"m_vecSystemInfo": [{}, {"m_strServerName": true}]})"), info);
        } catch (const std::invalid_argument& e) {
          EXPECT_NE(std::string(e.what()).find("m_vecSystemInfo[1].m_strServerName"), std::string::npos) << e.what();
          // Thrown on so that EXPECT_THROW still sees it after the message has been checked.
          throw;
        }
      },
      std::invalid_argument);
  KX_Login_Reply login;
  // JSON is stricter than the wire here: 1 is not accepted for a bool, although any non-zero byte
  // is.
  EXPECT_THROW(kx::fromJson(nlohmann::json::parse(R"({"m_bSuccess": 1})"), login), std::invalid_argument);
  KX_OverviewPay_Reply pay;
  // 1e300 is a valid double but far above the largest float, about 3.4e38, so it is refused
  // instead of becoming infinity.
  EXPECT_THROW(kx::fromJson(nlohmann::json::parse(R"({"m_fTodayPayPel4": 1e300})"), pay), std::invalid_argument);
  KX_InsertMac_Request macs;
  EXPECT_THROW(kx::fromJson(nlohmann::json::parse(R"({"m_vecMac": "a"})"), macs), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Every record of the catalogue, and the records nested in them, has exactly
// the fields, types and order that the published protocol document lists.
using Layout = std::vector<std::pair<std::string, std::string>>;

// Reads the layouts line by line from the fenced blocks of the Records section. A line without
// indentation names records and an indented one gives fields, which are added to each record named
// last. Field order follows the document, as the comparison depends on it.
std::map<std::string, Layout> documentedLayouts() {
  // A file that can't be opened gives an empty map, which the caller's size check reports.
  std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/docs/PROTOCOL.md");
  std::map<std::string, Layout> out;
  std::string line;
  bool inRecords = false, inBlock = false, continued = false;
  std::vector<std::string> current;
  const std::regex ident("[A-Za-z_][A-Za-z0-9_]*");
  while (std::getline(in, line)) {
    // Any other second-level heading ends the section, so blocks elsewhere in the document are not
    // taken for records.
    if (line.rfind("## ", 0) == 0) inRecords = line == "## Records";
    if (!inRecords) continue;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      continue;
    }
    if (!inBlock || line.empty()) continue;
    if (line[0] != ' ') {
      // A heading names one record, or several of one layout (over lines ending in ',').
      std::string names = line.substr(0, line.find('('));
      // A heading after a line ending in ',' adds to the names collected so far; any other starts
      // a new group.
      if (!continued) current.clear();
      for (std::sregex_iterator it(names.begin(), names.end(), ident), end; it != end; ++it) {
        current.push_back(it->str());
        // Creates the entry even if no field follows, so that records without fields are compared
        // and counted too.
        out[it->str()];
      }
      continued = !names.empty() && names.find_last_not_of(' ') != std::string::npos &&
                  names[names.find_last_not_of(' ')] == ',';
      continue;
    }
    continued = false;
    std::vector<std::pair<std::string, std::string>> fields;
    // Each name before the '[' becomes an i32 field of its own, in the order written: "a, b [x]"
    // gives a and b.
    if (line.find(',') != std::string::npos) {  // pairs of i32 counters
      std::string names = line.substr(0, line.find('['));
      for (std::sregex_iterator it(names.begin(), names.end(), ident), end; it != end; ++it)
        fields.emplace_back(it->str(), "i32");
    } else {
      // The first word is the name and the second the type; whatever follows on the line is left
      // unread.
      std::istringstream words(line);
      std::string name, type;
      words >> name >> type;
      fields.emplace_back(name, type);
    }
    for (const auto& record : current)
      for (const auto& f : fields) out[record].push_back(f);
  }
  return out;
}

TEST(RecordLayout, MatchesTheProtocolDocument) {
  std::map<std::string, Layout> documented = documentedLayouts();
  // Guards against a document that was not found or whose form has changed, which would leave
  // little or nothing to compare.
  ASSERT_GT(documented.size(), 50u) << "the records of docs/PROTOCOL.md were not found";
  std::map<std::string, Layout> built;
// Expands to two statements per catalogue row. Sides that are not records are skipped, and a
// record used by several rows just writes the same entry again. The key is the type's name as
// spelt in the catalogue, so it must match the document's heading.
#define KX_LAYOUT_OF(t, cli, Req, Rep, ...)                                                  \
  if constexpr (kx::IsRecord<Req>::value) built[#Req] = kx::client::describeFields<Req>(); \
  if constexpr (kx::IsRecord<Rep>::value) built[#Rep] = kx::client::describeFields<Rep>();
  KX_CATALOGUE(KX_LAYOUT_OF)
#undef KX_LAYOUT_OF
  built["ZeroPriceStateTimes"] = kx::client::describeFields<ZeroPriceStateTimes>();
  // Nested records have no catalogue row and are added by hand; a new nested record that is
  // documented needs a line here as well.
  built["PayPreferenceCounts"] = kx::client::describeFields<PayPreferenceCounts>();
  built["cSystemInfo"] = kx::client::describeFields<cSystemInfo>();
  for (const auto& [name, layout] : documented) {
    // Must stop the test, because built[name] below would insert an empty entry for a missing
    // record and distort the final count.
    ASSERT_TRUE(built.count(name)) << name << " is documented but not built";
    EXPECT_EQ(built[name], layout) << name;
  }
  // The loop proves that each documented record is built; equal sizes then mean that no built
  // record is undocumented.
  EXPECT_EQ(built.size(), documented.size());
}

}  // namespace
