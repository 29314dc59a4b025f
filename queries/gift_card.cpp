// Gift-card use (type 5): the redemptions of VIP and diamond gift cards and
// of exchange cards in a date range, with the order, view and load totals
// of the pay-behaviour query.
#include "db/korvex_query_from_db.h"
#include "queries/pay_log.h"
#include "db/query/query_builder.h"

using zelk::String;
using kx::SqlFragment;

namespace {

constexpr kx::QueryName kQuery{L"Read_GiftCard", kx::ErrorLine::Comma};

// Exchange cards redeemed after this instant are not gift-card uses: the
// card changed its meaning then.
const wchar_t* const kExchangeCardCutoff = L"2017-06-06 10:59:59.000";
// Compared with the trimmed EventDescribe in onRow. The statement in Read_GiftCard spells out the
// same text in its own condition, so the two have to change together: with different texts the
// cutoff would no longer apply to the rows the statement admits.
const wchar_t* const kExchangeCard = L"兑换卡";

// Turns the goods label of a request into a condition that is added to the statement. The same
// label can give different conditions: 礼品卡VIP tests EventName under product type 2, but under type
// 5 it is compared with GoodsName as it stands.
SqlFragment goodsCondition(const String& label, int32_t productType) {
  if (productType == 2) {
    // The shared labels are tried first, so a label known there takes precedence over the ones
    // below. The result may hold no condition, hence the test before it is dereferenced.
    if (auto shared = kx::sharedGoodsLabel(label)) return *shared;
    if (label == L"零元购")
      return {L" AND GoodsId in ('614','615','630','631','801','802','803','821','822','823','881') "};
    // This joins the statement's own condition by AND. 'VIP' is not among the xcard names listed
    // there, so the rows that meet both are those admitted through their EventDescribe; the same
    // goes for 'Diamond' below.
    if (label == L"礼品卡VIP") return {L" AND EventName = 'VIP' "};
    if (label == L"礼品卡钻石") return {L" AND EventName = 'Diamond' "};
  }
  // Reached by other product types and by type 2 labels that matched nothing above. The label
  // comes from the request, so it is bound as a parameter and not written into the SQL text.
  return {L" AND GoodsName = ?", {label}};
}

}  // namespace

bool Korvex_QueryFromDB::Read_GiftCard(const kx::QueryContext& ctx, KX_GiftCard_Request request,
                                       KX_GiftCard_Reply& reply, String& error) {
  kx::DistinctTexts users;
  kx::ShopVisits visits;
  int totalChange = 0, count = 0;

  kx::QueryBuilder query(*this, kQuery, error, m_logTables);
  query.select(L"EventTime,UserId,Channel,GoodsName,UserNick,GoodsPrice,EventState,IsFirst,GoodsId,EventValue,"
               L"EventDescribe,ChangeNum,OrderId")
      .where(L"EventType = 'UseItem' AND (EventName in ('xcard_vip','xcard_vip51','xcard_diamond') OR "
             L"EventDescribe = '兑换卡') AND Channel <> ''")
      .andEquals(L"UserId", request.m_strUserId)
      .range(kx::kPayLog, request.m_strStartDate, request.m_strEndDate, kx::Bounds::Inclusive)
      .cond(kx::payChannelCondition(request.m_strChannel, request.m_strGoodsName, ctx.productType))
      .andIf(!request.m_strGoodsName.empty(), goodsCondition(request.m_strGoodsName, ctx.productType))
      .andIf(request.m_iExcludeInternal == -1, kx::exclusionCondition(exclusionListB()))
      // EventTime first; the other columns only make the order of equal times fixed.
      .orderBy(L" order by EventTime DESC, UserId, OrderId, EventState, EventDescribe, Channel, GoodsName, UserNick, "
               L"GoodsPrice, IsFirst, GoodsId, EventValue, ChangeNum")
      .logTableCount();

  auto onRow = [&](const kx::Row& row) {
    const String state = row.trimmed(L"EventState");
    if (state != L"Gain") {
      visits.add(state, row);
      return;
    }
    String time = row.raw(L"EventTime");
    if (!time.empty()) kx::normaliseDateTime(time);
    String describe;
    if (row.text(L"EventDescribe", describe)) {
      describe.trim();
      if (time > kExchangeCardCutoff && describe == kExchangeCard) return;
      reply.m_vecEventTime.push_back(time);
      reply.m_vecEventDescribe.push_back(describe);
    }
    if (row.addRaw(L"UserId", reply.m_vecUserId)) users.add(reply.m_vecUserId.back());
    row.addTrimmed(L"UserNick", reply.m_vecUserNick);
    row.addTrimmed(L"Channel", reply.m_vecChannel);
    if (row.addRaw(L"ChangeNum", reply.m_vecChangeNum))
      totalChange += static_cast<int>(zelk::decimalRead(reply.m_vecChangeNum.back()));
    row.addNumber(L"IsFirst", reply.m_vecIsFirst);
    kx::addEventValueParts(row, reply.m_vecEventValue1, reply.m_vecEventValue2);
    row.addTrimmed(L"OrderId", reply.m_vecOrderId);
    ++count;
  };

  auto finish = [&] {
    reply.m_iTotalChangeNum = totalChange;
    reply.m_iUseUserNum = kx::loggedDistinctCount(users);
    reply.m_iTotalCount = count;
    visits.fill(reply);
    kx::logPaySummary(reply.m_iTotalChangeNum, reply.m_iUseUserNum, reply.m_iTotalCount, reply.m_iOrderMoney,
                      reply.m_iOrderUserNum, reply.m_iOrderCount);
  };

  return query.run(onRow, finish);
}
