// The statistics database connection. Every statistics query is a member;
// each lives in its own file under queries/. Main system thread only.
#pragma once

#include <vector>

#include "db/db_connection.h"
#include "db/query_context.h"
#include "proto/records.h"

class Korvex_QueryFromDB : public Korvex_DBConnection {
 public:
  // Takes the connection settings and the internal-account lists; loads the
  // nightly counts (or counts them when AsyData.xml cannot be read).
  Korvex_QueryFromDB(uint32_t threadId, const kx::DatabaseSettings& settings);

  // The operator's internal accounts; list B is list A without its last user id.
  const kx::ExclusionList& exclusionListA() const { return m_exclusionA; }
  const kx::ExclusionList& exclusionListB() const { return m_exclusionB; }

  // Appends base_Y_M for every month from the month of `from` to that of `to`.
  void appendMonthlyTables(const zelk::String& base, const zelk::String& from, const zelk::String& to);

  // Pay behaviour (type 2).
  bool Read_Payment_Pay(const kx::QueryContext& ctx, KX_Payment_Pay_Request request, KX_Payment_Pay_Reply& reply, zelk::String& error);

  // Payment overview (type 15); true when all tables were read.
  bool Read_OverviewPayPel4Pel5(const kx::QueryContext& ctx, KX_OverviewPay_Request request, KX_OverviewPay_Reply& reply, zelk::String& error);
  // The nightly cumulative payer count; true when the counts were recomputed.
  bool Read_AsyOverviewPay();
  // Loads / stores the cumulative counts from / to AsyData.xml.
  bool ReadAsyDataFromXml();
  bool SaveAsyDataToXml();

  // Table names read by the current query (rebuilt by each query).
  std::vector<zelk::String> m_logTables;
  // Cumulative payers per product generation (the nightly count), and the
  // local time up to which they were counted.
  int32_t m_iTotalPayNumPel2 = 0;
  int32_t m_iTotalPayNumPel3 = 0;
  int32_t m_iTotalPayNumPel4 = 0;
  int32_t m_iTotalPayNumPel5 = 0;
  zelk::String m_strUpToTime;

 private:
  kx::ExclusionList m_exclusionA;  // constant after construction
  kx::ExclusionList m_exclusionB;
};
