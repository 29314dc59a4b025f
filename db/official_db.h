// The office (back-office) database connection: tool-user login, card
// query and card batches. Main system thread only.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "db/db_connection.h"
#include "proto/records.h"

namespace kx {
// The batch names every office connection has seen, shared by the workers'
// connections: a batch once seen stays known to all of them. Thread safe.
class SharedBatchMap {
 public:
  // Adds or updates the entries of seen, then gives back all that are known.
  std::map<zelk::String, zelk::String> merge(const std::map<zelk::String, zelk::String>& seen) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [name, head] : seen) m_map[name] = head;
    return m_map;
  }

 private:
  std::mutex m_lock;
  std::map<zelk::String, zelk::String> m_map;  // under m_lock
};
}  // namespace kx

class OfficialDB : public Korvex_DBConnection {
 public:
  // null shared keeps the batch names to this connection.
  OfficialDB(uint32_t threadId, const kx::DatabaseSettings& settings,
             std::shared_ptr<kx::SharedBatchMap> shared = nullptr);

  // Login (type 13); true when the tool-user table was read to the end.
  bool CheckLoginMessage(KX_Login_Request request, KX_Login_Reply& reply, zelk::String& error);

  // Card query (type 31); true when a statement was run and read to the end.
  bool CardQuery(KX_CardQuery_Request request, KX_CardQuery_Reply& reply, zelk::String& error);
  // Refreshes m_picihaoMap from the batch table; failures are only logged.
  void LoadPicihaoMap();
  // The batch whose head number is headNum (first in key order), or empty.
  zelk::String findBatchName(const zelk::String& headNum) const;
  // Batch names (type 33), in key order.
  void GetBaseInfo(KX_GetBaseInfo_Reply& reply);

  // Batch name -> batch head number; entries are added or updated, never removed.
  std::map<zelk::String, zelk::String> m_picihaoMap;

 private:
  std::shared_ptr<kx::SharedBatchMap> m_pSharedBatches;  // constant after construction
};
