// The statistics database connection. Every statistics query is a member;
// each lives in its own file under queries/. Main system thread only.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "db/db_connection.h"
#include "db/query_context.h"
#include "proto/records.h"

namespace kx {
// The nightly counts, shared by the statistics connections of every worker:
// the count runs on one of them, the overview query reads them on any. Thread safe.
class SharedPayerCounts {
 public:
  struct Counts {
    int32_t pel2 = 0, pel3 = 0, pel4 = 0, pel5 = 0;
    zelk::String upToTime;
  };
  // None until the first connection loaded or counted them.
  std::optional<Counts> get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
  }
  void set(const Counts& counts) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_counts = counts;
  }

 private:
  mutable std::mutex m_lock;
  std::optional<Counts> m_counts;  // under m_lock
};
}  // namespace kx

class Korvex_QueryFromDB : public Korvex_DBConnection {
 public:
  // Takes the connection settings and the internal-account lists. The
  // nightly counts come from shared when another connection has them, else
  // from AsyData.xml (or they are counted when it cannot be read); null
  // shared keeps them to this connection.
  Korvex_QueryFromDB(uint32_t threadId, const kx::DatabaseSettings& settings,
                     std::shared_ptr<kx::SharedPayerCounts> shared = nullptr);

  // The operator's internal accounts; list B is list A without its last user id.
  const kx::ExclusionList& exclusionListA() const { return m_exclusionA; }
  const kx::ExclusionList& exclusionListB() const { return m_exclusionB; }

  // Pay behaviour (type 2).
  bool Read_Payment_Pay(const kx::QueryContext& ctx, KX_Payment_Pay_Request request, KX_Payment_Pay_Reply& reply, zelk::String& error);

  // Payment statistics: consumption (type 3), gift-card use (type 5), zero-price
  // purchases (type 26), payment preference (type 27).
  bool Read_Payment_Consumption(const kx::QueryContext& ctx, KX_Payment_Consumption_Request request,
                                KX_Payment_Consumption_Reply& reply, zelk::String& error);
  bool Read_GiftCard(const kx::QueryContext& ctx, KX_GiftCard_Request request, KX_GiftCard_Reply& reply,
                     zelk::String& error);
  bool Read_LingYuanGou(const kx::QueryContext& ctx, KX_LingYuanGou_Request request, KX_LingYuanGou_Reply& reply,
                        zelk::String& error);
  bool Read_OverviewPayPreference(const kx::QueryContext& ctx, KX_OverviewPayPreference_Request request,
                                  KX_OverviewPayPreference_Reply& reply, zelk::String& error);

  // Payment overview (type 15); true when all tables were read.
  bool Read_OverviewPayPel4Pel5(const kx::QueryContext& ctx, KX_OverviewPay_Request request, KX_OverviewPay_Reply& reply, zelk::String& error);
  // The nightly cumulative payer count; true when the counts were recomputed.
  bool Read_AsyOverviewPay();
  // Loads / stores the cumulative counts from / to AsyData.xml.
  bool ReadAsyDataFromXml();
  bool SaveAsyDataToXml();

  // ---- Match game MOVRA (types 16 to 24) ----
  // Per day, newest first: coins (17), shop figures (16), highest score (18).
  void Read_MOVRA_MatchCoin(const kx::QueryContext& ctx, KX_MOVRA_MatchCoin_Request request,
                            KX_MOVRA_MatchCoin_Reply& reply, zelk::String& error);
  void Read_MOVRA_Pay(const kx::QueryContext& ctx, KX_MOVRA_Pay_Request request, KX_MOVRA_Pay_Reply& reply,
                      zelk::String& error);
  void Read_MOVRA_CumulateScore(const kx::QueryContext& ctx, KX_MOVRA_CumulateScore_Request request,
                                KX_MOVRA_CumulateScore_Reply& reply, zelk::String& error);
  // Per day: player groups (19), the entry funnel (21); the first three weeks' participants (20).
  void Read_MOVRA_Group(const kx::QueryContext& ctx, KX_MOVRA_Group_Request request, KX_MOVRA_Group_Reply& reply,
                        zelk::String& error);
  void Read_MOVRA_Overview(const kx::QueryContext& ctx, KX_MOVRA_Overview_Reply& reply, zelk::String& error);
  void Read_MOVRA_Enter(const kx::QueryContext& ctx, KX_MOVRA_Enter_Request request, KX_MOVRA_Enter_Reply& reply,
                        zelk::String& error);
  // Per user since the event began (22): false when the database is
  // unavailable or holds no row; per day: server load (23), user loss (24).
  bool Read_MOVRA_Statistical(const kx::QueryContext& ctx, KX_Statistical_Request request,
                              KX_MOVRA_Statistical_Reply& reply, zelk::String& error);
  void Read_MOVRA_ServerStress(const kx::QueryContext& ctx, KX_MOVRA_ServerStress_Request request,
                               KX_MOVRA_ServerStress_Reply& reply, zelk::String& error);
  void Read_MOVRA_UserLoss(const kx::QueryContext& ctx, KX_MOVRA_UserLoss_Request request,
                           KX_MOVRA_UserLoss_Reply& reply, zelk::String& error);

  // ---- Lobby and account statistics (types 10, 11, 28, 35, 32, 34, 7) ----
  // Online users per day: average, peak and their ratio (type 10).
  bool Read_OnlineQuery_DaysOnline(const kx::QueryContext& ctx, KX_OnlineQuery_DaysOnline_Request request,
                                   KX_OnlineQuery_DaysOnline_Reply& reply, zelk::String& error);
  // Online users on each full hour of one day (type 11).
  bool Read_OnlineQuery_Hours24Online(const kx::QueryContext& ctx, KX_OnlineQuery_Hours24Online_Request request,
                                      KX_OnlineQuery_Hours24Online_Reply& reply, zelk::String& error);
  // Registrations per day (type 28).
  bool Read_NewAddAccount(const kx::QueryContext& ctx, KX_NewAddAccount_Request request, KX_NewAddAccount_Reply& reply,
                          zelk::String& error);
  // Distinct active users and guest devices of one day (type 35).
  bool Read_ActivateAccount(const kx::QueryContext& ctx, KX_ActivateAccount_Request request,
                            KX_ActivateAccount_Reply& reply, zelk::String& error);
  // Phone binding and unbinding events (type 32); both days are required.
  bool Read_BindPhoneInfo(const kx::QueryContext& ctx, KX_BindPhoneInfo_Request request, KX_BindPhoneInfo_Reply& reply,
                          zelk::String& error);
  // The server monitor table (type 34).
  bool Read_ServerSystemInfo(const kx::QueryContext& ctx, KX_ServerSystemInfo_Request request,
                             KX_ServerSystemInfo_Reply& reply, zelk::String& error);
  // One device row per MAC address (type 7); true when every row was inserted.
  bool InsertMac(const kx::QueryContext& ctx, KX_InsertMac_Request request, zelk::String& error);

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
  // The members above from the shared counts, and back.
  void pullCounts();
  void publishCounts();
  std::shared_ptr<kx::SharedPayerCounts> m_pSharedCounts;  // constant after construction
  kx::ExclusionList m_exclusionA;  // constant after construction
  kx::ExclusionList m_exclusionB;
};
