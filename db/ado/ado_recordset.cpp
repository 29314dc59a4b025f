/*
 * Forwards cursor moves and field reads to the ado::Result that AdoDatabase::execute attached, and
 * turns client failures into exceptions that name the failed call. Reads and moves go through
 * attached(), which reports a missing result as a closed object, so both cases share one error
 * path. Only close and findColumn accept a missing result quietly. Row loops look a column up once
 * with findColumn and then read by index.
 */
#include "db/ado/ado_client.h"
#include "framework/zelk_exception.h"

namespace zelk {

namespace {
constexpr const char* kSource = "zelk/ado/ado";

// Being noreturn, it lets functions with a return value end in a catch block that calls it.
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
    // Released before fail() throws, so the recordset is detached even after a failed close and a
    // second close does nothing.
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
  // The temporary wide string lives until the call returns, which is as long as the view needs it.
  // A null name is looked up as an empty one.
  return isNilFieldValue(std::wstring_view(StringHelper::utf8ToWide(column ? column : "")));
}

bool AdoRecordset::isNilFieldValue(std::wstring_view column) const {
  try {
    return attached(m_recordset).field(column).isNull();
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::isNilFieldValue('" + String(column) + L"')", f);
  }
}

void AdoRecordset::getFieldValue(const wchar_t* column, String& out) const {
  const std::wstring_view name(column ? column : L"");
  try {
    // The ado:: qualifier is needed, as the member fieldText would otherwise hide the free
    // function.
    ado::fieldText(attached(m_recordset).field(name), out);
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::getFieldValue('" + String(name) + L"',String&)", f);
  }
}

bool AdoRecordset::getFieldView(const wchar_t* column, std::wstring_view& out, String&) const {
  const std::wstring_view name(column ? column : L"");
  try {
    const ado::Cell& cell = attached(m_recordset).field(name);
    // For NULL, out keeps whatever it held before.
    if (cell.isNull()) return false;
    out = cell.text();  // the cell's own text form, valid until the cursor moves
    return true;
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::getFieldView('" + String(name) + L"')", f);
  }
}

void AdoRecordset::getFieldValue(const wchar_t* column, int& out) const {
  const std::wstring_view name(column ? column : L"");
  try {
    out = ado::fieldInt(attached(m_recordset).field(name));
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::getFieldValue('" + String(name) + L"',int&)", f);
  }
}

int AdoRecordset::findColumn(std::wstring_view column) const {
  return m_recordset ? m_recordset->findColumn(column) : -1;
}

bool AdoRecordset::isNilFieldValue(int index, std::wstring_view column) const {
  try {
    // Expects a position that findColumn found: its -1 would turn into the largest size_t here.
    return attached(m_recordset).fieldAt(static_cast<size_t>(index)).isNull();
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::isNilFieldValue('" + String(column) + L"')", f);
  }
}

void AdoRecordset::getFieldValue(int index, std::wstring_view column, String& out) const {
  // Copies the text, so out stays valid after the cursor moves, unlike the view from fieldText.
  out.assign(fieldText(index, column));
}

std::wstring_view AdoRecordset::fieldText(int index, std::wstring_view column) const {
  try {
    const ado::Cell& cell = attached(m_recordset).fieldAt(static_cast<size_t>(index));
    // Thrown inside the try, so that a NULL is reported with the column name like other failures.
    if (cell.isNull()) throw ado::ClientFailure(ado::kTypeMismatch, std::nullopt);
    return cell.text();
  } catch (const ado::ClientFailure& f) {
    fail(L"AdoRecordset::getFieldValue('" + String(column) + L"',String&)", f);
  }
}

}  // namespace zelk
