#include "db/query/query_skeleton.h"

#include "db/query/query_helpers.h"

namespace kx {

using zelk::String;

int Row::position(const wchar_t* column) const {
  // Callers pass literals: the same address is, after a check of the text
  // (a caller's buffer may have changed), the same name.
  auto same = [](const std::wstring& known, const wchar_t* name) {
    const wchar_t* k = known.c_str();
    while (*k && *k == *name) ++k, ++name;
    return *k == *name;
  };
  for (const Known& k : m_known)
    if (k.address == column && same(k.name, column)) return k.index;
  for (Known& k : m_known)
    if (same(k.name, column)) {
      // The entry takes over the new address, so the next call with this literal is found by the
      // first loop. A name that is not found is not remembered and is searched for again each
      // time.
      k.address = column;
      return k.index;
    }
  const int index = m_rs.findColumn(column);
  if (index >= 0) m_known.push_back({column, column, index});
  return index;
}

bool Row::isNull(const wchar_t* column) const {
  const int at = position(column);
  return at < 0 ? m_rs.isNilFieldValue(std::wstring_view(column)) : m_rs.isNilFieldValue(at, column);
}

// A null column leaves out as it was. raw relies on its string starting empty, and trimmedInto
// clears out itself, since it may still hold an earlier row's value.
bool Row::text(const wchar_t* column, String& out) const {
  if (isNull(column)) return false;
  const int at = position(column);
  if (at < 0) m_rs.getFieldValue(column, out);
  else m_rs.getFieldValue(at, column, out);
  return true;
}

bool Row::rawView(const wchar_t* column, std::wstring_view& out) const {
  if (isNull(column)) return false;
  out = m_rs.fieldText(position(column), column);
  return true;
}

// Null and blank both give an empty view; the overload with a bool result tells them apart.
std::wstring_view Row::trimmedView(const wchar_t* column) const {
  if (isNull(column)) return {};
  return zelk::trimmedView(m_rs.fieldText(position(column), column));
}

bool Row::trimmedView(const wchar_t* column, std::wstring_view& out, String&) const {
  if (isNull(column)) return false;
  out = trimmedView(column);
  return true;
}

String Row::raw(const wchar_t* column) const {
  String out;
  text(column, out);
  return out;
}

String Row::trimmed(const wchar_t* column) const { return String(trimmedView(column)); }

void Row::trimmedInto(const wchar_t* column, String& out) const {
  if (text(column, out)) out.trim();
  else out.clear();
}

long long Row::number(const wchar_t* column) const { return zelk::decimalRead(trimmedView(column)); }

// A null adds no entry, so lists filled from several columns can differ in length and the same
// index need not mean the same row. The result tells the caller whether an entry was added.
bool Row::addRaw(const wchar_t* column, std::vector<String>& list) const {
  String text;
  if (!this->text(column, text)) return false;
  list.push_back(std::move(text));
  return true;
}

bool Row::addTrimmed(const wchar_t* column, std::vector<String>& list) const {
  if (!addRaw(column, list)) return false;
  list.back().trim();
  return true;
}

bool Row::addDateTime(const wchar_t* column, std::vector<String>& list) const {
  if (!addRaw(column, list)) return false;
  normaliseDateTime(list.back());
  return true;
}

bool Row::addDate(const wchar_t* column, std::vector<String>& list) const {
  if (!addRaw(column, list)) return false;
  normaliseDate(list.back());
  return true;
}

bool Row::addNumber(const wchar_t* column, std::vector<int32_t>& list) const {
  if (isNull(column)) return false;
  // The value has to fit in 32 bits, as number returns a wider type.
  list.push_back(static_cast<int32_t>(number(column)));
  return true;
}

// The reply carries the whole message; the line quotes a long one cut short.
void logQueryError(const QueryName& query, const String& fullMessage) {
  const String message = zelk::Log::shortened(fullMessage);
  if (query.form == ErrorLine::Comma) {
    zelk::Log::error(L"%s, %s", query.name, message);
  } else if (query.form == ErrorLine::Bracketed) {
    zelk::Log::error(L"\t [%s] %s", query.name, message);
    zelk::Log::whistle(false);
  } else {
    // This form leaves out the query's name, so the message alone has to tell what failed.
    zelk::Log::error(L"%s", message);
    zelk::Log::whistle(false);
  }
}

}  // namespace kx

