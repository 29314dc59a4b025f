#include "db/query_skeleton.h"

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

void logQueryError(const QueryName& query, const String& message) {
  if (query.form == ErrorLine::Comma) {
    zelk::Log::error(L"%s, %s", query.name, message);
  } else if (query.form == ErrorLine::Bracketed) {
    zelk::Log::error(L"\t [%s] %s", query.name, message);
    zelk::Log::whistle(false);
  } else {
    zelk::Log::error(L"%s", message);
    zelk::Log::whistle(false);
  }
}

}  // namespace kx

