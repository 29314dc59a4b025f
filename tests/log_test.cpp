// The framework log's quoting of text arguments.
#include <gtest/gtest.h>

#include "framework/zelk_log.h"
#include "tests/support/log_capture.h"

using zelk::Log;
using zelk::String;

namespace {

TEST(Log, TextArgumentsAreQuotedOnOneLineAndTheFormatStays) {
  const std::vector<std::pair<String, String>> cases = {
      {L"plain 文字\ttab", L"plain 文字\ttab"},
      {L"a\nb\r\nc", L"a\\nb\\r\\nc"},
      {L"\x01\x1f\x7f", L"\\x01\\x1f\\x7f"},
      {String(L"nul\0end", 7), L"nul\\x00end"},
      {L"\x85 \x9f", L"\\x85 \\x9f"},
      {L"line\x2028para\x2029", L"line\\u2028para\\u2029"},
      {L"back\\slash", L"back\\slash"},
  };
  kxtest::LogCapture log;
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(Log::printable(text), shown);
    log.clear();
    Log::warning(L"[%s] %d %s\n", text, 7, L"x\ny");
    EXPECT_EQ(log.texts(), std::vector<String>{L"[" + shown + L"] 7 x\\ny\n"});
  }
}

TEST(Log, LongTextsAreCutWithTheirLengthNoted) {
  EXPECT_EQ(Log::shortened(String(10, L'a'), 10), String(10, L'a'));
  EXPECT_EQ(Log::shortened(String(11, L'a'), 10), String(10, L'a') + L"... (11 characters)");
  EXPECT_EQ(Log::shortened(String(5000, L'b')).size(), Log::kMaxQuotedText + std::wstring_view(L"... (5000 characters)").size());
}

}  // namespace
