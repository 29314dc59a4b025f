/*
 * Gives callers row access through a Result and turns each ClientFailure into an exception whose
 * text starts with the failing method's name. Without an attached result, reading and moving fail
 * as on a closed object, while close() does nothing.
 */
#include "db/ado_client.h"
#include "framework/zelk_exception.h"

namespace zelk {

namespace {
constexpr const char* kSource = "zelk/ado/ado";

// Being noreturn, it lets the bool methods below end in a catch block without returning a value.
[[noreturn]] void fail(const String& step, const ado::ClientFailure& f) {
  ZELK_THROW(kSource, step + L": " + f.error().text());
}

ado::Result& attached(const std::shared_ptr<ado::Result>& result) {
  if (!result) throw ado::ClientFailure(ado::kObjectClosed, std::nullopt);
  return *result;
}
}  // namespace

AdoRecordset::AdoRecordset() = default;

AdoRecordset::~AdoRecordset() {
  // close() can throw, and an exception leaving a destructor would end the program.
  try {
    close();
  } catch (...) {
  }
}

void AdoRecordset::close() {
  if (!m_recordset) return;
  try {
    m_recordset->close();
  } catch (const ado::ClientFailure& f) {
    // fail() does not return, so the result is released first; the destructor then finds nothing
    // to close again.
    m_recordset.reset();
    fail(L"AdoRecordset::close()", f);
  }
  m_recordset.reset();
}

bool AdoRecordset::isEof() const {
  try {
    ado::Result& r = attached(m_recordset);
    r.checkOpen();
    return r.isEof();
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::isEof()", f);
  }
}

void AdoRecordset::moveFirst() {
  try {
    attached(m_recordset).moveFirst();
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::moveFirst()", f);
  }
}

void AdoRecordset::moveNext() {
  try {
    attached(m_recordset).moveNext();
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::moveNext()", f);
  }
}

bool AdoRecordset::isNilFieldValue(const char* column) const {
  // A null name becomes an empty one. The temporary wide text lives until the inner call returns,
  // so the view stays valid.
  return isNilFieldValue(std::wstring_view(StringHelper::utf8ToWide(column ? column : "")));
}

bool AdoRecordset::isNilFieldValue(std::wstring_view column) const {
  try {
    return std::holds_alternative<ado::Null>(attached(m_recordset).field(column));
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::isNilFieldValue('" + String(column) + L"')", f);
  }
}

// Throws on a null field, so ask isNilFieldValue first where nulls can occur.
void AdoRecordset::getFieldValue(const wchar_t* column, String& out) const {
  const std::wstring_view name(column ? column : L"");
  try {
    const ado::Field& field = attached(m_recordset).field(name);
    // Text is copied into out's own storage: row loops reuse one buffer.
    if (const auto* text = std::get_if<String>(&field)) out = *text;
    else out = ado::fieldText(field);
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::getFieldValue('" + String(name) + L"',String&)", f);
  }
}

void AdoRecordset::getFieldValue(const wchar_t* column, int& out) const {
  const std::wstring_view name(column ? column : L"");
  try {
    // When the lookup or the conversion throws, out keeps its old value.
    out = ado::fieldInt(attached(m_recordset).field(name));
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::getFieldValue('" + String(name) + L"',int&)", f);
  }
}

}  // namespace zelk
