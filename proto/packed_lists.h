// The lists of a reply record packed while its rows are read. A query
// appends a row's values to the record's lists; take() moves them into
// their wire form (each list's bytes in chunks of their own) and empties the
// lists again, so the rows are held once, packed, and never as a second
// full copy. pack() then writes the record as packRecord would, each list's
// packed elements ahead of those still in the record. Once drop() was
// called the packed bytes are gone and later rows are only counted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "proto/record_codec.h"

namespace kx {

template <class R>
class PackedLists {
  static_assert(IsRecord<R>::value, "not a described record");

 public:
  PackedLists() {
    R probe{};
    size_t n = 0;
    visitLists(probe, n, [](size_t, auto&) {});
    m_lists.resize(n);
  }

  // True when the record has a list at all.
  bool hasLists() const { return !m_lists.empty(); }

  // Moves every element the record's lists hold into the packed form (or,
  // after drop(), counts it) and empties the lists, keeping their storage
  // for the next row.
  void take(R& record) {
    size_t index = 0;
    visitLists(record, index, [this](size_t i, auto& list) {
      if (list.empty()) return;
      List& l = m_lists[i];
      l.count += list.size();
      for (const auto& e : list) {
        if (m_bDropped) {
          m_bytes += detail::packedValueSize(e);
          continue;
        }
        CCmdPackager& chunk = l.room();
        const size_t before = chunk.size();
        detail::packValue(e, chunk);
        m_bytes += chunk.size() - before;
      }
      list.clear();
    });
  }

  // Frees the packed elements and every list's storage; later rows are only
  // counted. The record's lists are left empty.
  void drop(R& record) {
    size_t index = 0;
    visitLists(record, index, [this](size_t i, auto& list) {
      m_lists[i].count += list.size();
      for (const auto& e : list) m_bytes += detail::packedValueSize(e);
      std::remove_cvref_t<decltype(list)>().swap(list);
      std::vector<CCmdPackager>().swap(m_lists[i].chunks);
    });
    m_bDropped = true;
  }

  bool dropped() const { return m_bDropped; }

  // Bytes of the list elements taken so far (counted on after drop()).
  size_t takenBytes() const { return m_bytes; }

  // The memory the packed elements hold now (their chunks' capacity).
  size_t heldBytes() const {
    size_t n = 0;
    for (const List& l : m_lists)
      for (const CCmdPackager& c : l.chunks) n += c.buffer().capacity();
    return n;
  }

  // The length of the longest list: elements taken, dropped and still in the record.
  size_t rows(const R& record) const {
    size_t rows = 0, index = 0;
    visitLists(record, index, [&](size_t i, const auto& list) { rows = std::max(rows, m_lists[i].count + list.size()); });
    return rows;
  }

  // The bytes pack() writes for the record.
  size_t packedSize(const R& record) const {
    size_t index = 0;
    return sizeOf(record, index);
  }

  // Appends the record's wire form to out: each list's count, its packed
  // elements (freed as they are copied) and the elements still in the
  // record. After drop() the lists go out with what the record holds.
  void pack(R& record, CCmdPackager& out) {
    out.buffer().reserve(out.size() + packedSize(record));
    size_t index = 0;
    packFields(record, index, out);
  }

 private:
  static constexpr size_t kFirstChunk = 4096;
  static constexpr size_t kLargestChunk = 256 * 1024;

  struct List {
    std::vector<CCmdPackager> chunks;
    size_t count = 0;  // elements taken (packed, or counted once dropped)
    size_t packedCount() const { return chunks.empty() ? 0 : count; }
    // The chunk to write the next element to: a new one, twice as large as
    // the last up to kLargestChunk, once the last has little room left.
    CCmdPackager& room() {
      if (chunks.empty() || chunks.back().buffer().capacity() - chunks.back().size() < 512) {
        const size_t next = chunks.empty() ? kFirstChunk : std::min(kLargestChunk, chunks.back().buffer().capacity() * 2);
        chunks.emplace_back().buffer().reserve(next);
      }
      return chunks.back();
    }
  };

  // Calls f(index, list) for every list of the record, nested records'
  // lists included, numbered in wire order.
  template <class T, class F>
  static void visitLists(T& record, size_t& index, F&& f) {
    std::remove_const_t<T>::visitFields(record, [&](const char*, auto& field) {
      using Fd = std::remove_cvref_t<decltype(field)>;
      if constexpr (detail::IsList<Fd>::value)
        f(index++, field);
      else if constexpr (IsRecord<Fd>::value)
        visitLists(field, index, f);
    });
  }

  template <class T>
  size_t sizeOf(const T& record, size_t& index) const {
    size_t n = 0;
    T::visitFields(record, [&](const char*, const auto& field) {
      using Fd = std::remove_cvref_t<decltype(field)>;
      if constexpr (detail::IsList<Fd>::value) {
        const List& l = m_lists[index++];
        n += detail::packedValueSize(field);
        for (const CCmdPackager& c : l.chunks) n += c.size();
      } else if constexpr (IsRecord<Fd>::value) {
        n += sizeOf(field, index);
      } else {
        n += detail::packedValueSize(field);
      }
    });
    return n;
  }

  template <class T>
  void packFields(T& record, size_t& index, CCmdPackager& out) {
    T::visitFields(record, [&](const char*, auto& field) {
      using Fd = std::remove_cvref_t<decltype(field)>;
      if constexpr (detail::IsList<Fd>::value) {
        List& l = m_lists[index++];
        out.writeU32(static_cast<uint32_t>(l.packedCount() + field.size()));
        for (CCmdPackager& c : l.chunks) {
          out.writeBytes(c.buffer().data(), c.size());
          std::vector<uint8_t>().swap(c.buffer());
        }
        std::vector<CCmdPackager>().swap(l.chunks);
        l.count = 0;
        for (const auto& e : field) detail::packValue(e, out);
      } else if constexpr (IsRecord<Fd>::value) {
        packFields(field, index, out);
      } else {
        detail::packValue(field, out);
      }
    });
  }

  std::vector<List> m_lists;
  size_t m_bytes = 0;
  bool m_bDropped = false;
};

}  // namespace kx
