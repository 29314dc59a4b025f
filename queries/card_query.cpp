// Card query (type 31) and card batches (type 33) on the office database.
// Batch names are translated to and from the head numbers stored with each
// card through the batch map, refreshed from the batch table before use.
#include "db/official_db.h"
#include "db/query/query_builder.h"

using zelk::String;

namespace {
constexpr kx::QueryName kCardQuery{L"CardQuery", kx::ErrorLine::Plain};
constexpr kx::QueryName kLoadBatches{L"LoadPicihaoMap", kx::ErrorLine::Bracketed};

// Stored activation value <-> the label the tool shows.
const wchar_t* activationLabel(const String& stored) {
  if (stored == L"0") return L"未使用";
  if (stored == L"1") return L"已激活";
  if (stored == L"-1") return L"已弃用";
  return L"";
}
int32_t activationValue(const String& label) {
  if (label == L"未使用") return 0;
  if (label == L"已激活") return 1;
  return -1;  // "已弃用" and any other label
}
}  // namespace

void OfficialDB::LoadPicihaoMap() {
  String error;  // not passed on: a failed refresh only leaves the map as it was
  kx::QueryBuilder query(*this, kLoadBatches, error);
  // headNum decides between two rows of one batch name, so the map keeps the same one on every backend.
  query.statement(L"select distinct batchName,headNum from backend_xCardBatch_tab order by batchName desc, headNum");
  query.run([&](const kx::Row& row) {
    if (row.isNull(L"batchName") || row.isNull(L"headNum")) return;
    m_picihaoMap[row.trimmed(L"batchName")] = row.trimmed(L"headNum");
  });
  m_picihaoMap = m_pSharedBatches->merge(m_picihaoMap);
}

String OfficialDB::findBatchName(const String& headNum) const {
  for (const auto& [name, head] : m_picihaoMap)
    if (head == headNum) return name;
  return {};
}

void OfficialDB::GetBaseInfo(KX_GetBaseInfo_Reply& reply) {
  LoadPicihaoMap();
  for (const auto& entry : m_picihaoMap) reply.m_vecBatchName.push_back(entry.first);
}

bool OfficialDB::CardQuery(KX_CardQuery_Request request, KX_CardQuery_Reply& reply, String& error) {
  kx::QueryBuilder query(*this, kCardQuery, error);
  if (!query.usable()) return false;
  LoadPicihaoMap();

  query.select(L"*")
      .from(L"backend_xCard_tab")
      .where(L"cardNum <> ''")
      .andIf(!request.m_strBatchName.empty(),
             {L" AND headNum = (select headNum from backend_xCardBatch_tab where batchName = ?)",
              {request.m_strBatchName}})
      .andIf(!request.m_strActivation.empty(),
             {L" AND activation = ?", {activationValue(request.m_strActivation)}})
      .andEquals(L"activeUserID", request.m_strActiveUserID)
      .andEquals(L"seqId", request.m_strSeqId)
      .andEquals(L"cardNum", request.m_strCardNum)
      // A batch's unused cards share their operatTime: the card number (then
      // the other columns) breaks the tie, the same on every backend and run.
      .orderBy(L" order by operatTime desc, cardNum, headNum, seqId, type, activation, activeUserID, activeTime, "
               L"operator");
  if (request.m_strBatchName.empty() && request.m_strActivation.empty() && request.m_strActiveUserID.empty() &&
      request.m_strSeqId.empty() && request.m_strCardNum.empty())
    return false;  // no filter: nothing is searched

  return query.run([&](const kx::Row& row) {
    reply.m_vecType.push_back(row.trimmed(L"type"));
    reply.m_vecCardNum.push_back(row.trimmed(L"cardNum"));
    reply.m_vecActivation.push_back(activationLabel(row.trimmed(L"activation")));
    reply.m_vecActiveUserID.push_back(row.trimmed(L"activeUserID"));
    reply.m_vecActiveTime.push_back(row.trimmed(L"activeTime"));
    reply.m_vecBatchName.push_back(findBatchName(row.trimmed(L"headNum")));
    reply.m_vecSeqId.push_back(row.trimmed(L"seqId"));
    reply.m_vecOperator.push_back(row.trimmed(L"operator"));
    reply.m_vecOperatTime.push_back(row.trimmed(L"operatTime"));
  });
}
