// Pieces the queries of the pay log share: the channel condition of a
// request with a channel, the goods labels that stand for several goods
// under product type 2, and the shop-visit totals (orders, views, loads).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/query/query_helpers.h"
#include "db/query/query_skeleton.h"
#include "db/query/query_statement.h"

namespace kx {

// The channel condition of a request with a channel: with product type 1 or
// 2 Channel equals it; then the product filter; nothing at all for goods
// label "KORU篮球" (that label spans every channel). Empty without a channel.
SqlFragment payChannelCondition(const zelk::String& channel, const zelk::String& goodsLabel, int32_t productType);

// The condition of a goods label that the pay and gift-card queries both
// read as several goods (the diamond packs and "KORU篮球"); nullopt for any
// other label.
std::optional<SqlFragment> sharedGoodsLabel(const zelk::String& label);

// Orders, shop views and shop loads of a pay-log result, and their users.
class ShopVisits {
 public:
  // Counts the row when its state is "Order", "Watch" or "Load"; false otherwise.
  bool add(std::wstring_view state, const Row& row);
  // The totals, with the distinct user counts; call once, after the last row.
  template <class Reply>
  void fill(Reply& reply) {
    reply.m_iOrderMoney = m_orderMoney;
    reply.m_iOrderUserNum = countDistinct(m_orderUsers);
    reply.m_iOrderCount = m_orderCount;
    reply.m_iWatchUserNum = countDistinct(m_watchUsers);
    reply.m_iWatchCount = m_watchCount;
    reply.m_iLoadUserNum = countDistinct(m_loadUsers);
    reply.m_iLoadCount = m_loadCount;
  }

 private:
  std::vector<zelk::String> m_orderUsers, m_watchUsers, m_loadUsers;  // the user ids as they are
  int m_orderMoney = 0, m_orderCount = 0, m_watchCount = 0, m_loadCount = 0;
};

// The distinct count of the collected users, with the two "UserId size = %d"
// lines (before and after).
int loggedDistinctCount(std::vector<zelk::String>& users);

// Appends the two parts of the row's EventValue (trimmed, split at its
// first '|') to first and second; nothing when it is NULL.
void addEventValueParts(const Row& row, std::vector<zelk::String>& first, std::vector<zelk::String>& second);

// The summary line of the pay and gift-card queries.
void logPaySummary(int total, int users, int count, int orderMoney, int orderUsers, int orderCount);

}  // namespace kx
