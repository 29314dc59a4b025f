// Pay behaviour (type 2): every pay event of a date range, optionally of one
// user, channel and goods label, with the totals of finished payments,
// orders, shop views and shop loads.
#include "db/korvex_query_from_db.h"
#include "queries/pay_log.h"
#include "db/query/query_builder.h"
#include "framework/zelk_time.h"

using zelk::String;
using kx::SqlFragment;

namespace {

constexpr kx::QueryName kQuery{L"Read_Payment_Pay", kx::ErrorLine::Comma};

// The label of a goods name that stands for several goods under product type 2.
SqlFragment goodsCondition(const String& label, int32_t productType) {
  if (productType == 2) {
    if (auto shared = kx::sharedGoodsLabel(label)) return *shared;
    if (label == L"零元购") return {L" AND ( GoodsPrice > 19800 OR EventName = 'LingYuanGou' ) "};
    if (label == L"内购") return {L" AND EventName = 'FCode' "};
  }
  return {L" AND GoodsName = ?", {label}};
}

SqlFragment channelCondition(const KX_Payment_Pay_Request& r, int32_t productType) {
  if (r.m_strChannel == L"V6") return {L" AND Channel like 'v6-%' "};
  return kx::payChannelCondition(r.m_strChannel, r.m_strGoodsName, productType);
}

// Payment-method label of a finished state; nullptr for other states.
const wchar_t* payTypeLabel(std::wstring_view state) {
  if (state == L"Finish") return L"其他";
  if (state == L"Finish_Wechat") return L"微信支付";
  if (state == L"Finish_Ali") return L"支付宝支付";
  return nullptr;
}

}  // namespace

bool Korvex_QueryFromDB::Read_Payment_Pay(const kx::QueryContext& ctx, KX_Payment_Pay_Request request,
                                          KX_Payment_Pay_Reply& reply, String& error) {
  kx::DistinctTexts payers;
  kx::ShopVisits visits;
  int totalMoney = 0, totalCount = 0;

  kx::QueryBuilder query(*this, kQuery, error, m_logTables);
  query.select(L"EventTime,UserId,Channel,GoodsName,UserNick,GoodsPrice,EventState,IsFirst,GoodsId,EventValue,"
               L"EventDescribe")
      .where(L"EventType = 'Pay' AND Channel <> ''")
      .andEquals(L"UserId", request.m_strUserId)
      .range(kx::kPayLog, request.m_strStartDate, request.m_strEndDate, kx::Bounds::Inclusive)
      .cond(channelCondition(request, ctx.productType))
      .andIf(!request.m_strGoodsName.empty(), goodsCondition(request.m_strGoodsName, ctx.productType))
      .andIf(request.m_iExcludeInternal == -1, kx::exclusionCondition(exclusionListA()))
      // The other columns break ties of EventTime, so every backend lists the
      // rows in one order, the same at every run.
      .orderBy(L" order by EventTime DESC, UserId, Channel, EventState, GoodsId, GoodsName, GoodsPrice, IsFirst, "
               L"UserNick, EventValue, EventDescribe")
      .logTableCount();

  auto onRow = [&](const kx::Row& row) {
    const std::wstring_view state = row.trimmedView(L"EventState");
    String text;
    if (const wchar_t* label = payTypeLabel(state)) {
      row.addDateTime(L"EventTime", reply.m_vecEventTime);
      if (row.addRaw(L"UserId", reply.m_vecUserId)) payers.add(reply.m_vecUserId.back());
      row.addTrimmed(L"UserNick", reply.m_vecUserNick);
      row.addTrimmed(L"Channel", reply.m_vecChannel);
      if (!row.isNull(L"EventDescribe"))
        reply.m_vecGoodsName.emplace_back(row.trimmedView(L"GoodsId") == L"0" ? row.trimmedView(L"EventDescribe")
                                                                             : row.trimmedView(L"GoodsName"));
      if (row.text(L"GoodsPrice", text)) {
        String units = kx::wholeUnits(text);
        totalMoney += static_cast<int>(zelk::decimalRead(units));
        reply.m_vecGoodsPrice.push_back(std::move(units));
      }
      row.addNumber(L"IsFirst", reply.m_vecIsFirst);
      kx::addEventValueParts(row, reply.m_vecEventValue1, reply.m_vecEventValue2);
      reply.m_vecPayType.push_back(label);
      ++totalCount;
    } else {
      visits.add(state, row);
    }
  };

  auto finish = [&] {
    reply.m_iTotalMoney = totalMoney;
    reply.m_iPayUserNum = kx::loggedDistinctCount(payers);
    reply.m_iTotalCount = totalCount;
    visits.fill(reply);
    kx::logPaySummary(reply.m_iTotalMoney, reply.m_iPayUserNum, reply.m_iTotalCount, reply.m_iOrderMoney,
                      reply.m_iOrderUserNum, reply.m_iOrderCount);
  };

  return query.run(onRow, finish);
}
