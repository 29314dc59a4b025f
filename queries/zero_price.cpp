// Zero-price purchases (type 26): per distinct user of the zero-price offer,
// the nick, channel, phone binding, VIP flag, how often each step of the
// offer occurred and when. The result is read once, with only its current
// row held: each user's entries fill in the order the users first come,
// and are put in the order of the sorted user ids at the end.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"
#include "db/query/query_helpers.h"

using zelk::String;

namespace {

constexpr kx::QueryName kQuery{L"Read_LingYuanGou", kx::ErrorLine::Comma};
const wchar_t* const kNoRows = L"数据表中没有期待查询的数据";

enum State { kNoInput, kNoPower, kOrder, kWatch, kFinish, kOther };

State stateOf(std::wstring_view s) {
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

  // Each user's entries at the place the user first came; ids[k] is that user's id.
  std::vector<String> ids;
  std::unordered_map<String, size_t, kx::TextHash, std::equal_to<>> placeOf;
  // Every per-user list of the reply, each given to f.
  auto eachList = [&](auto&& f) {
    for (auto* texts : {&reply.m_vecUserNick, &reply.m_vecEmptyText, &reply.m_vecChannel, &reply.m_vecProductLabel,
                        &reply.m_vecPhoneBound, &reply.m_vecIsVip})
      f(*texts);
    for (auto* counts : {&reply.m_vecNoInputCount, &reply.m_vecNoPowerCount, &reply.m_vecOrderCount,
                         &reply.m_vecWatchCount, &reply.m_vecFinishCount, &reply.m_vecWatchNoOrder,
                         &reply.m_vecOrderNoFinish})
      f(*counts);
    f(reply.m_vecStateTimes);
  };
  auto addUser = [&](std::wstring_view id) {
    ids.emplace_back(id);
    placeOf.emplace(ids.back(), ids.size() - 1);
    eachList([](auto& list) { list.emplace_back(); });  // counts start at 0
    return ids.size() - 1;
  };
  String last;  // the id of the row before: a user's rows come together
  size_t i = 0;
  bool any = false;
  auto onRow = [&](const kx::Row& row) {
    std::wstring_view id, text;
    String unused;
    if (!row.trimmedView(L"UserId", id, unused)) return;
    if (!any || id != std::wstring_view(last)) {
      auto found = placeOf.find(id);
      i = found == placeOf.end() ? addUser(id) : found->second;
      last.assign(id);
      any = true;
    }
    if (row.trimmedView(L"UserNick", text, unused)) {
      reply.m_vecUserNick[i].assign(text);
      reply.m_vecProductLabel[i] = label;
      reply.m_vecEmptyText[i].clear();
    }
    if (row.trimmedView(L"Channel", text, unused)) reply.m_vecChannel[i].assign(text);
    if (row.trimmedView(L"Phone", text, unused)) reply.m_vecPhoneBound[i] = text.empty() ? L"false" : L"true";
    if (row.trimmedView(L"VipLevel", text, unused)) reply.m_vecIsVip[i] = text == L"0" ? L"false" : L"true";
    const std::wstring_view time = row.trimmedView(L"EventTime");
    if (!row.trimmedView(L"EventState", text, unused)) return;
    ZeroPriceStateTimes& times = reply.m_vecStateTimes[i];
    switch (stateOf(text)) {
      case kNoInput:
        times.m_vecNoInputTime.emplace_back(time);
        ++reply.m_vecNoInputCount[i];
        break;
      case kNoPower:
        times.m_vecNoPowerTime.emplace_back(time);
        ++reply.m_vecNoPowerCount[i];
        break;
      case kOrder:
        times.m_vecOrderTime.emplace_back(time);
        ++reply.m_vecOrderCount[i];
        --reply.m_vecWatchNoOrder[i];
        ++reply.m_vecOrderNoFinish[i];
        break;
      case kWatch:
        times.m_vecWatchTime.emplace_back(time);
        ++reply.m_vecWatchCount[i];
        ++reply.m_vecWatchNoOrder[i];
        break;
      case kFinish:
        times.m_vecFinishTime.emplace_back(time);
        ++reply.m_vecFinishCount[i];
        --reply.m_vecOrderNoFinish[i];
        break;
      case kOther:
        break;
    }
  };

  // The users' entries in the order of their sorted ids.
  auto sortByUser = [&] {
    std::vector<size_t> order(ids.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    auto arrange = [&](auto& list) {
      std::remove_reference_t<decltype(list)> sorted;
      sorted.reserve(list.size());
      for (size_t k : order) sorted.push_back(std::move(list[k]));
      list.swap(sorted);
    };
    arrange(ids);
    eachList(arrange);
  };

  auto onResult = [&](kx::Result& result) {
    if (result.empty()) {
      error = kNoRows;
      return;
    }
    result.forEachRow(onRow);
    sortByUser();
    const int n = static_cast<int>(ids.size());
    zelk::Log::message(L"UserIdList size = %d", n);
    reply.m_vecUserId = std::move(ids);
    zelk::Log::message(L"零元购，用户数:%d,", n);
  };

  return query.runPasses(onResult, [] {}, /*keepRows=*/false);
}
