// The office (back-office) database connection: tool-user login, card
// query and card batches. Main system thread only.
#pragma once

#include <map>

#include "db/db_connection.h"
#include "proto/records.h"

class OfficialDB : public Korvex_DBConnection {
 public:
  OfficialDB(uint32_t threadId, const kx::DatabaseSettings& settings);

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
};
