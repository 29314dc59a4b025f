// Text in encodings other than UTF-8 (GB2312, GBK, GB18030, UTF-16, and
// whatever else the C library's iconv knows), converted to and from UTF-8.
// Thread safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// Whether bytes are UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF); badOffset (when given) gets the offset of the first byte that
// is not.
bool isValidUtf8(std::string_view bytes, size_t* badOffset = nullptr);

// bytes in encoding `from` as UTF-8 into out. False, with why in failure
// (the encoding unknown, or the byte offset that is not valid in it).
bool decodeText(const std::string& from, std::string_view bytes, std::string& out, std::string& failure);
// UTF-8 text in encoding `to` into out. False, with why in failure (the
// encoding unknown, or the first character it cannot hold, as U+XXXX).
bool encodeText(const std::string& to, std::string_view utf8, std::string& out, std::string& failure);

// An encoding name as it is compared: upper case, without '-' and '_'
// ("utf-8" and "UTF8" -> "UTF8").
std::string encodingKey(std::string_view name);

}  // namespace zelk
