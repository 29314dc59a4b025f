/*
 * Builds SQL conditions and gathers totals for the queries that read the pay log. The condition
 * functions return fragments that the caller adds to its statement, with the channel passed as a
 * parameter. Rows then go one by one through ShopVisits::add, whose sums and user sets become
 * reply fields after the last row.
 */
#include "queries/pay_log.h"

#include "db/query/query_helpers.h"
#include "framework/zelk_log.h"

namespace kx {

using zelk::String;

SqlFragment payChannelCondition(const String& channel, const String& goodsLabel, int32_t productType) {
  if (channel.empty() || goodsLabel == L"KORU篮球") return {};
  SqlFragment f;
  // For other product types the channel value itself does not narrow the query; only the product
  // filter applies.
  if (productType == 1 || productType == 2) f = SqlFragment(L" AND Channel = ?", {channel});
  const String filter = productFilter(productType);
  if (!filter.empty()) f += SqlFragment(L" " + filter);
  return f;
}

// On nullopt the caller goes on to its own labels, as goodsCondition of the pay query does.
std::optional<SqlFragment> sharedGoodsLabel(const String& label) {
  if (label == L"100钻石") return SqlFragment{L" AND GoodsName in ('100钻石','100钻石送5钻石') "};
  if (label == L"500钻石") return SqlFragment{L" AND GoodsName in ('500钻石','500钻石送50钻石') "};
  if (label == L"1000钻石") return SqlFragment{L" AND GoodsName in ('1000钻石','1000钻石送200钻石') "};
  if (label == L"KORU篮球") return SqlFragment{L" AND GoodsId in ('721','722','723','724','771','772') "};
  return std::nullopt;
}

bool ShopVisits::add(std::wstring_view state, const Row& row) {
  std::wstring_view text;  // views of the row: a user id kept once, by its set
  if (state == L"Order") {
    // A price of "19800" adds 198. One shorter than two characters adds nothing; without that
    // check size() - 2 would wrap round and "5" would add 5.
    if (row.rawView(L"UserId", text)) m_orderUsers.add(text);
    // The whole units, as wholeUnits cuts them: the price text without its last two digits.
    if (row.rawView(L"GoodsPrice", text) && text.size() >= 2)
      m_orderMoney += static_cast<int>(zelk::decimalRead(text.substr(0, text.size() - 2)));
    ++m_orderCount;
  } else if (state == L"Watch") {
    if (row.rawView(L"UserId", text)) m_watchUsers.add(text);
    ++m_watchCount;
  } else if (state == L"Load") {
    if (row.rawView(L"UserId", text)) m_loadUsers.add(text);
    ++m_loadCount;
  } else {
    return false;
  }
  return true;
}

int loggedDistinctCount(const DistinctTexts& users) {
  zelk::Log::message(L"UserId size = %d", static_cast<int>(users.seen()));
  const int count = static_cast<int>(users.distinct());
  zelk::Log::message(L"UserId size = %d", count);
  return count;
}

void addEventValueParts(const Row& row, std::vector<String>& first, std::vector<String>& second) {
  if (row.isNull(L"EventValue")) return;
  String a, b;
  splitEventValue(row.trimmed(L"EventValue"), a, b);
  // Both lists grow together, so equal indices belong to the same row.
  first.push_back(std::move(a));
  second.push_back(std::move(b));
}

void logPaySummary(int total, int users, int count, int orderMoney, int orderUsers, int orderCount) {
  zelk::Log::message(L"付费行为，总金额:%d,支付人数:%d,总条目:%d \n 订单总金额:%d,,订单人数:%d,订单总条目:%d", total,
                     users, count, orderMoney, orderUsers, orderCount);
}

}  // namespace kx
