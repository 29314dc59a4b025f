/*
 * Checks UTF-8 by hand and converts text to and from it through iconv. decodeText and encodeText
 * both run convert, which opens a descriptor for each call, so calls share no state, and turn its
 * outcome and stopping offset into a failure message. isValidUtf8 and encodingKey work without
 * iconv.
 */
#include "framework/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace zelk {

// i moves only past whole sequences, so a bad continuation byte is reported at the offset of its
// lead byte.
bool isValidUtf8(std::string_view s, size_t* badOffset) {
  size_t i = 0;
  auto bad = [&] {
    if (badOffset) *badOffset = i;
    return false;
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    // C0 and C1 could only begin overlong forms, so two-byte sequences need no range check below.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return bad();
    if (i + len > s.size()) return bad();
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return bad();
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates show only in the decoded value: E0 80 80 gives 0, below 0x800,
    // and ED A0 80 gives U+D800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return bad();
    i += len;
  }
  return true;
}

// Spaces go too, so "gb 18030" gives "GB18030"; only ASCII letters change case, whatever the
// locale.
std::string encodingKey(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

namespace {

// One conversion through iconv; inputOffset gets where it stopped on failure.
enum class Outcome { Done, Unknown, Invalid };
// An unknown encoding leaves out untouched; invalid input leaves in it what was converted before
// the stop.
Outcome convert(const std::string& to, const std::string& from, std::string_view in, std::string& out,
                size_t& inputOffset) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Outcome::Unknown;
  out.clear();
  std::vector<char> buffer(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  Outcome outcome = Outcome::Done;
  for (bool flushed = false; !flushed;) {
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    // Once the input is taken, a call without input ends a stateful encoding.
    const bool flushing = srcLeft == 0;
    const size_t rc = flushing ? ::iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                               : ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
    if (rc == static_cast<size_t>(-1)) {
      // The output so far is already in out and src has advanced, so the next pass goes on with an
      // empty buffer.
      if (errno == E2BIG) continue;
      outcome = Outcome::Invalid;  // EILSEQ, or EINVAL: a sequence cut at the end
      inputOffset = in.size() - srcLeft;
      break;
    }
    // Ends the loop only after a flushing call succeeds; empty input goes straight to that call.
    flushed = flushing;
  }
  ::iconv_close(cd);
  return outcome;
}

}  // namespace

bool decodeText(const std::string& from, std::string_view bytes, std::string& out, std::string& failure) {
  size_t offset = 0;
  switch (convert("UTF-8", from, bytes, out, offset)) {
    case Outcome::Done: return true;
    case Outcome::Unknown: failure = "the encoding " + from + " is not supported"; return false;
    default: failure = "byte " + std::to_string(offset) + " is not valid " + from; return false;
  }
}

bool encodeText(const std::string& to, std::string_view utf8, std::string& out, std::string& failure) {
  size_t offset = 0;
  switch (convert(to, "UTF-8", utf8, out, offset)) {
    case Outcome::Done: return true;
    case Outcome::Unknown: failure = "the encoding " + to + " is not supported"; return false;
    default: break;
  }
  // The character where it stopped.
  char32_t cp = static_cast<unsigned char>(utf8[offset]);
  size_t len = cp < 0x80 ? 1 : cp >= 0xF0 ? 4 : cp >= 0xE0 ? 3 : 2;
  // Strips the length bits of the lead byte: E2 82 AC has len 3, mask 0x0F, leaving 2, and the
  // loop below makes it U+20AC.
  if (len > 1) cp &= (0x7F >> len);
  for (size_t k = 1; k < len && offset + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[offset + k] & 0x3F);
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  failure = std::string(text) + " cannot be written in " + to;
  return false;
}

}  // namespace zelk
