// Zero-price purchases (type 26): per distinct user of the zero-price offer,
// the nick, channel, phone binding, VIP flag, how often each step of the
// offer occurred and when. The result is read twice: once for the sorted
// user ids, once to fill each user's entries at the id's position.
#include <algorithm>

#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"

using zelk::String;

namespace {

constexpr kx::QueryName kQuery{L"Read_LingYuanGou", kx::ErrorLine::Comma};
const wchar_t* const kNoRows = L"数据表中没有期待查询的数据";

enum State { kNoInput, kNoPower, kOrder, kWatch, kFinish, kOther };

State stateOf(const String& s) {
  if (s == L"NoInput") return kNoInput;
  if (s == L"NoPower") return kNoPower;
  if (s == L"Order") return kOrder;
  if (s == L"Watch") return kWatch;
  if (s == L"Finish") return kFinish;
  return kOther;
}

}  // namespace

bool Korvex_QueryFromDB::Read_LingYuanGou(const kx::QueryContext& ctx, KX_LingYuanGou_Request request,
                                          KX_LingYuanGou_Reply& reply, String& error) {
  const bool channelApplies = !request.m_strChannel.empty() && (ctx.productType == 1 || ctx.productType == 2);
  const wchar_t* label = channelApplies && ctx.productType == 1 ? L"v4" : L"v5";

  kx::QueryBuilder query(*this, kQuery, error, m_logTables);
  query.select(L"*")
      .prepare([&](kx::QueryBuilder& q) {
        // An empty start date would leave the statement without its first
        // condition; it is refused here, naming the field.
        const int64_t start = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
        const int64_t end = kx::requestInstant(L"m_strEndDate", request.m_strEndDate, L"23:59:59");
        q.tablesFor(kx::kZeroPriceLog, start, end)
            .cond({L" WHERE EventTime > ? AND EventTime < ?", {zelk::Time(start), zelk::Time(end)}});
      })
      .andIf(channelApplies, {L" AND Channel = ?", {request.m_strChannel}})
      .andIf(request.m_iGoodsId != -1, {L" AND (GoodsId = ? OR GoodsId = 0)", {request.m_iGoodsId}})
      .andProduct(ctx)
      // UserId first; the time and the row id only make the order within a user fixed.
      .orderBy(L" order by UserId DESC, EventTime, ID");

  auto onResult = [&](kx::Result& result) {
    if (result.empty()) {
      error = kNoRows;
      return;
    }
    std::vector<String> ids;
    result.forEachRow([&](const kx::Row& row) {
      String id;
      if (row.text(L"UserId", id)) ids.push_back(std::move(id.trim()));
    });
    const size_t n = static_cast<size_t>(kx::distinctCount(ids));
    reply.m_vecUserNick.assign(n, {});
    reply.m_vecEmptyText.assign(n, {});
    reply.m_vecChannel.assign(n, {});
    reply.m_vecProductLabel.assign(n, {});
    reply.m_vecPhoneBound.assign(n, {});
    reply.m_vecIsVip.assign(n, {});
    for (auto* counts : {&reply.m_vecNoInputCount, &reply.m_vecNoPowerCount, &reply.m_vecOrderCount,
                         &reply.m_vecWatchCount, &reply.m_vecFinishCount, &reply.m_vecWatchNoOrder,
                         &reply.m_vecOrderNoFinish})
      counts->assign(n, 0);
    reply.m_vecStateTimes.assign(n, {});
    zelk::Log::message(L"UserIdList size = %d", static_cast<int>(n));
    reply.m_vecUserId = ids;

    // The rows come ordered by user: a user's position is looked up once per run of its rows.
    String id;
    size_t i = 0;
    result.forEachRow([&](const kx::Row& row) {
      String text;
      if (!row.text(L"UserId", text)) return;
      text.trim();
      if (text != id) {
        id = std::move(text);
        i = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
      }
      if (row.text(L"UserNick", text)) {
        reply.m_vecUserNick[i] = std::move(text.trim());
        reply.m_vecProductLabel[i] = label;
        reply.m_vecEmptyText[i].clear();
      }
      if (row.text(L"Channel", text)) reply.m_vecChannel[i] = std::move(text.trim());
      if (row.text(L"Phone", text)) reply.m_vecPhoneBound[i] = text.trim().empty() ? L"false" : L"true";
      if (row.text(L"VipLevel", text)) reply.m_vecIsVip[i] = text.trim() == L"0" ? L"false" : L"true";
      String time = row.trimmed(L"EventTime");
      if (!row.text(L"EventState", text)) return;
      ZeroPriceStateTimes& times = reply.m_vecStateTimes[i];
      switch (stateOf(text.trim())) {
        case kNoInput:
          times.m_vecNoInputTime.push_back(std::move(time));
          ++reply.m_vecNoInputCount[i];
          break;
        case kNoPower:
          times.m_vecNoPowerTime.push_back(std::move(time));
          ++reply.m_vecNoPowerCount[i];
          break;
        case kOrder:
          times.m_vecOrderTime.push_back(std::move(time));
          ++reply.m_vecOrderCount[i];
          --reply.m_vecWatchNoOrder[i];
          ++reply.m_vecOrderNoFinish[i];
          break;
        case kWatch:
          times.m_vecWatchTime.push_back(std::move(time));
          ++reply.m_vecWatchCount[i];
          ++reply.m_vecWatchNoOrder[i];
          break;
        case kFinish:
          times.m_vecFinishTime.push_back(std::move(time));
          ++reply.m_vecFinishCount[i];
          --reply.m_vecOrderNoFinish[i];
          break;
        case kOther:
          break;
      }
    });
    zelk::Log::message(L"零元购，用户数:%d,", static_cast<int>(n));
  };

  return query.runPasses(onResult, [] {});
}
