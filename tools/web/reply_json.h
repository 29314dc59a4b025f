// A reply record as JSON text, written in pieces straight from the record
// (no JSON tree beside it), so a large reply is held once while it streams:
//
//   {"type":2,"name":"pay","reply":{...},"table":{"columns":[...],"rows":[[...],...]}}
//
// "reply" is the record's JSON form (field order; as kx::toOrderedJson gives
// it). "table" zips the record's top-level lists into rows: one column per
// list, and one per field for a list of records ("list.field"); a shorter
// list leaves null cells. "reply" is null for requests without an answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/web/web_records.h"

namespace kx::web {

// Collects JSON text and hands it to the sink in pieces of about 64 KiB.
class JsonOut {
 public:
  using Sink = std::function<bool(const char*, size_t)>;
  explicit JsonOut(Sink sink) : m_sink(std::move(sink)) {}
  ~JsonOut() = default;

  void raw(std::string_view text) {
    m_buf.append(text);
    if (m_buf.size() >= kPiece) flush();
  }
  void text(std::string_view utf8) {
    raw(nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  template <class T>
  void value(const T& v);
  // Hands what is collected to the sink; false once the sink has refused.
  bool flush() {
    if (m_ok && !m_buf.empty()) m_ok = m_sink(m_buf.data(), m_buf.size());
    m_buf.clear();
    return m_ok;
  }
  bool ok() const { return m_ok; }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  Sink m_sink;
  std::string m_buf;
  bool m_ok = true;
};

template <class T>
void JsonOut::value(const T& v) {
  if constexpr (std::is_same_v<T, String>)
    text(zelk::toUtf8(v));
  else if constexpr (std::is_same_v<T, float>)
    raw(kx::detail::floatToJson<nlohmann::json>(v).dump());
  else if constexpr (std::is_same_v<T, bool>)
    raw(v ? "true" : "false");
  else if constexpr (std::is_same_v<T, int32_t>)
    raw(std::to_string(v));
  else if constexpr (kx::detail::IsList<T>::value) {
    raw("[");
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) raw(",");
      value(v[i]);
    }
    raw("]");
  } else {
    raw("{");
    bool first = true;
    T::visitFields(v, [&](const char* name, const auto& field) {
      if (!first) raw(",");
      first = false;
      text(name);
      raw(":");
      value(field);
    });
    raw("}");
  }
}

namespace table {
// One column of the zipped table; its cells are written with Out::value
// (JsonOut here, the CSV export's cells in tools/web/export_stream.cpp).
template <class Out>
struct TableColumn {
  std::string m_strName;
  size_t m_iSize = 0;
  std::function<void(size_t, Out&)> m_cell;
};

template <class Out, class R>
std::vector<TableColumn<Out>> tableColumns(const R& record) {
  std::vector<TableColumn<Out>> out;
  R::visitFields(record, [&out](const char* name, const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (kx::detail::IsList<F>::value) {
      using E = typename F::value_type;
      if constexpr (IsRecord<E>::value) {
        size_t index = 0;
        E probe{};
        E::visitFields(probe, [&](const char* sub, const auto&) {
          out.push_back({std::string(name) + "." + sub, field.size(), [&field, index](size_t i, Out& o) {
                           size_t k = 0;
                           E::visitFields(field[i], [&](const char*, const auto& f) {
                             if (k++ == index) o.value(f);
                           });
                         }});
          ++index;
        });
      } else {
        out.push_back({name, field.size(), [&field](size_t i, Out& o) { o.value(field[i]); }});
      }
    }
  });
  return out;
}

// The record's JSON form, then its table ("table":{...}}), closing the answer.
template <class Rep>
void writeRecordAndTable(const Rep& reply, JsonOut& out) {
  out.value(reply);
  std::vector<table::TableColumn<JsonOut>> columns = table::tableColumns<JsonOut>(reply);
  size_t rows = 0;
  for (const auto& c : columns) rows = std::max(rows, c.m_iSize);
  out.raw(",\"table\":{\"columns\":[");
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) out.raw(",");
    out.text(columns[c].m_strName);
  }
  out.raw("],\"rows\":[");
  for (size_t r = 0; r < rows && out.ok(); ++r) {
    out.raw(r ? ",[" : "[");
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out.raw(",");
      if (r < columns[c].m_iSize)
        columns[c].m_cell(r, out);
      else
        out.raw("null");
    }
    out.raw("]");
  }
  out.raw("]}}");
}
}  // namespace table

// Writes the whole answer for a reply record (nullptr: the request has no
// reply); omittedRows > 0: its lists were left out, and had that many rows.
template <class Rep>
void writeReplyJson(int type, const char* name, const Rep* reply, JsonOut& out, size_t omittedRows = 0) {
  out.raw("{\"type\":" + std::to_string(type) + ",\"name\":");
  out.text(name);
  if (omittedRows > 0) out.raw(",\"listsOmitted\":" + std::to_string(omittedRows));
  out.raw(",\"reply\":");
  if constexpr (IsRecord<Rep>::value) {
    if (reply)
      table::writeRecordAndTable(*reply, out);
    else
      out.raw("null,\"table\":null}");
  } else {
    out.raw("null,\"table\":null}");
  }
  out.flush();
}

}  // namespace kx::web
