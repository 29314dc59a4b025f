/*
 * Reads columns of the recordset's current row and writes the log line of a failed query. The
 * readers build on one another: text tests for NULL before it fetches, and the trimmed, raw and
 * list forms go through it. The text-adding forms push the entry first and then rework it in
 * place, so a NULL leaves the list as it was.
 */
#include "db/query_skeleton.h"

#include "db/query_helpers.h"

namespace kx {

using zelk::String;

bool Row::isNull(const wchar_t* column) const { return m_rs.isNilFieldValue(std::wstring_view(column)); }

bool Row::text(const wchar_t* column, String& out) const {
  if (isNull(column)) return false;
  m_rs.getFieldValue(column, out);
  return true;
}

String Row::raw(const wchar_t* column) const {
  String out;
  text(column, out);
  return out;
}

String Row::trimmed(const wchar_t* column) const {
  String out;
  if (text(column, out)) out.trim();
  return out;
}

void Row::trimmedInto(const wchar_t* column, String& out) const {
  // text leaves out untouched on NULL, so without the clear a reused buffer would still show the
  // previous row's value.
  if (text(column, out)) out.trim();
  else out.clear();
}

long long Row::number(const wchar_t* column) const {
  // One buffer per thread, kept between calls for its storage; trimmedInto overwrites or clears it
  // each time.
  thread_local String text;
  trimmedInto(column, text);
  return zelk::decimalRead(text);
}

bool Row::addRaw(const wchar_t* column, std::vector<String>& list) const {
  String text;
  // The local string hides the method of the same name, hence this->.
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
  // Tested first because number gives 0 for NULL, which would look like a stored zero.
  if (isNull(column)) return false;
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
    // Passed as an argument, not as the format, so a percent sign in the message is not
    // interpreted.
    zelk::Log::error(L"%s", message);
    zelk::Log::whistle(false);
  }
}

}  // namespace kx

