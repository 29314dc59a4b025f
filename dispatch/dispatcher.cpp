// The road of one request envelope: session rules, the request record, the
// operation, the reply record, the reply envelope on the send queue.
//
// Each served type is one route: its start line and the call of its
// operation. Types without a route (not in the catalogue, or whose
// operation is not built yet) only get the two time lines.
#include "dispatch/dispatcher.h"

#include <map>

#include "datafiles/version_check.h"
#include "datafiles/query_condition.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/catalogue.h"
#include "dispatch/record_codec.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"
#include "net/korvex_client_socket.h"
#include "net/korvex_net_system.h"
#include "service/korvex_system.h"

using zelk::String;

namespace {

// A frame the server sends may announce at most 64 MiB.
constexpr size_t kMaxReplyFrame = 64u * 1024 * 1024;

const wchar_t* const kNotLoggedIn = L"请先登录";
const wchar_t* const kMalformed = L"请求数据格式错误";
const wchar_t* const kTooLarge = L"返回数据过大";

// Everything one dispatch works with.
struct Context {
  int32_t type;
  const CCmdKorvexRequest& request;
  const zelk::Handle_T<CCommandSocket>& connection;
  Korvex_Session& session;
  Korvex_System& system;
  String error = L"0";
  // Cleared by types 2, 3 and 5 for the start date "-1": no reply, no end line.
  bool endLine = true;

  // What the queries know of the asking connection.
  kx::QueryContext query() const { return {session.m_iProductType}; }
};

String peerOf(const Context& ctx) { return ctx.connection ? ctx.connection->getPeerName() : String(L"?"); }

// Queues the reply record in a reply envelope of the request's type. A record
// too large for one frame goes out as constructed, with only its error text.
template <class Rep>
void sendReply(Context& ctx, Rep& reply) {
  auto envelope = zelk::SharedPtr<CCmdKorvexReply>(new CCmdKorvexReply());
  envelope->m_type = ctx.type;
  // length field: command id, client address, empty account name, m_type, record
  const size_t frame = 2 + 16 + 4 + 4 + kx::packedSize(reply);
  if (frame > kMaxReplyFrame) {
    zelk::Log::warning(L"reply of type %d is too large (%d bytes): sent without its lists", ctx.type,
                       static_cast<long long>(frame));
    reply = Rep{};
    if constexpr (kx::HasError<Rep>::value) reply.m_Error = kTooLarge;
  }
  kx::packRecord(reply, envelope->m_payload);
  if (auto* net = Korvex_NetSystem::current()) net->PushSendCmd(ctx.connection, envelope);
}

// Answers a request that is not served with the reply record as constructed
// and the error text. A reply without m_Error is sent only when
// answerWithoutError is set (a malformed request of a type that answers).
template <class Rep>
void refuse(Context& ctx, const wchar_t* errorText, bool answerWithoutError) {
  if constexpr (kx::HasError<Rep>::value) {
    Rep reply{};
    reply.m_Error = errorText;
    sendReply(ctx, reply);
  } else if constexpr (!std::is_same_v<Rep, kx::NoRecord>) {
    if (answerWithoutError) {
      Rep reply{};
      sendReply(ctx, reply);
    }
  }
}

// Reads the request record, calls op(request, reply, error), sends the reply.
template <class Req, class Rep, class Op>
void serve(Context& ctx, Op&& op) {
  Req request{};
  if constexpr (!std::is_same_v<Req, kx::NoRecord>) {
    PackReader in(ctx.request.m_payload.buffer());
    if (kx::unpackRecord(in, request) == kx::ReadStatus::Malformed) {
      zelk::Log::warning(L"malformed request record of type %d from %s", ctx.type, peerOf(ctx));
      refuse<Rep>(ctx, kMalformed, true);
      return;
    }
  }
  Rep reply{};
  op(request, reply, ctx.error);
  if constexpr (!std::is_same_v<Rep, kx::NoRecord>) {
    if (!ctx.endLine) return;
    if constexpr (kx::HasError<Rep>::value) reply.m_Error = ctx.error;
    sendReply(ctx, reply);
  }
}

struct Route {
  const wchar_t* startLine;  // nullptr: the type has none
  void (*handle)(Context&);
};

// Types 2, 3 and 5 do not answer a request whose start date is "-1".
template <class Req>
void noReplyForMinusOne(Context& ctx, const Req& request) {
  if (request.m_strStartDate == L"-1") ctx.endLine = false;
}

const std::map<int32_t, Route>& routes() {
  static const std::map<int32_t, Route> table = {
      {1, {L"send产品类型！",
           [](Context& c) {
             serve<KX_SendProductType, kx::NoRecord>(c, [&](auto& req, auto&, String&) {
               c.session.m_iProductType = req.m_iProductType;
             });
           }}},
      {2, {L"开始查询：支付 ，付费行为!!",
           [](Context& c) {
             serve<KX_Payment_Pay_Request, KX_Payment_Pay_Reply>(c, [&](auto& req, auto& rep, String& err) {
               c.system.m_pQueryFromDB->Read_Payment_Pay(c.query(), req, rep, err);
               noReplyForMinusOne(c, req);
             });
           }}},
      {7, {L"开始查询：批量插入Mac!!",
           [](Context& c) {
             serve<KX_InsertMac_Request, kx::NoRecord>(c, [&](auto& req, auto&, String& err) {
               if (c.system.m_pQueryFromDB->InsertMac(c.query(), req, err)) zelk::Log::message(L"成功插入Mac");
             });
           }}},
      {10, {L"开始查询：在线查询 ，日在线情况统计!!",
            [](Context& c) {
              serve<KX_OnlineQuery_DaysOnline_Request, KX_OnlineQuery_DaysOnline_Reply>(
                  c, [&](auto& req, auto& rep, String& err) {
                    c.system.m_pQueryFromDB->Read_OnlineQuery_DaysOnline(c.query(), req, rep, err);
                  });
            }}},
      {11, {L"开始查询：在线查询 ，24小时在线情况统计!!",
            [](Context& c) {
              serve<KX_OnlineQuery_Hours24Online_Request, KX_OnlineQuery_Hours24Online_Reply>(
                  c, [&](auto& req, auto& rep, String& err) {
                    c.system.m_pQueryFromDB->Read_OnlineQuery_Hours24Online(c.query(), req, rep, err);
                  });
            }}},
      {12, {L"开始查询：读取QueryCondition.xml",
            [](Context& c) {
              serve<kx::NoRecord, KX_QueryCondition_Reply>(c, [](auto&, auto& rep, String&) { ReadQueryCondition(rep); });
            }}},
      {13, {L"开始查询：校验Login信息!!",
            [](Context& c) {
              serve<KX_Login_Request, KX_Login_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pOfficialDB->CheckLoginMessage(req, rep, err);
                c.session.m_bLoggedIn = rep.m_bSuccess;
              });
            }}},
      {14, {L"开始查询：校对版本号!!",
            [](Context& c) {
              serve<KX_CheckVersion_Request, KX_CheckVersion_Reply>(c, [](auto& req, auto& rep, String&) { CheckVersion(req, rep); });
            }}},
      {15, {nullptr,
            [](Context& c) {
              serve<KX_OverviewPay_Request, KX_OverviewPay_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pQueryFromDB->Read_OverviewPayPel4Pel5(c.query(), req, rep, err);
              });
            }}},
      {28, {L"开始查询：新增账户!!",
            [](Context& c) {
              serve<KX_NewAddAccount_Request, KX_NewAddAccount_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pQueryFromDB->Read_NewAddAccount(c.query(), req, rep, err);
              });
            }}},
      {29, {L"选择检索渠道!!",
            [](Context& c) {
              serve<kx::NoRecord, KX_SelectChannel_Reply>(c, [](auto&, auto& rep, String&) { SelectChannel(rep); });
            }}},
      {30, {L"操作渠道",
            [](Context& c) {
              serve<KX_HandleSelectChannel_Request, KX_HandleSelectChannel_Reply>(
                  c, [](auto& req, auto&, String& err) { HandleSelectChannel(req, err); });
            }}},
      {31, {L"卡号查询",
            [](Context& c) {
              serve<KX_CardQuery_Request, KX_CardQuery_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pOfficialDB->CardQuery(req, rep, err);
              });
            }}},
      {32, {L"手机绑定解绑日志",
            [](Context& c) {
              serve<KX_BindPhoneInfo_Request, KX_BindPhoneInfo_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pQueryFromDB->Read_BindPhoneInfo(c.query(), req, rep, err);
              });
            }}},
      {33, {L"基本信息",
            [](Context& c) {
              serve<kx::NoRecord, KX_GetBaseInfo_Reply>(c, [&](auto&, auto& rep, String&) {
                c.system.m_pOfficialDB->GetBaseInfo(rep);
              });
            }}},
      {34, {L"服务器监控查询",
            [](Context& c) {
              serve<KX_ServerSystemInfo_Request, KX_ServerSystemInfo_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pQueryFromDB->Read_ServerSystemInfo(c.query(), req, rep, err);
              });
            }}},
      {35, {L"开始查询：活跃用户!!",
            [](Context& c) {
              serve<KX_ActivateAccount_Request, KX_ActivateAccount_Reply>(c, [&](auto& req, auto& rep, String& err) {
                c.system.m_pQueryFromDB->Read_ActivateAccount(c.query(), req, rep, err);
              });
            }}},
  };
  return table;
}

// Refuses a request on a connection that has not logged in.
void refuseNotLoggedIn(Context& ctx) {
  zelk::Log::warning(L"request of type %d refused, not logged in: %s", ctx.type, peerOf(ctx));
  kx::withCatalogueEntry(ctx.type, [&](int, const char*, auto, auto rep) {
    using Rep = typename decltype(rep)::type;
    refuse<Rep>(ctx, kNotLoggedIn, false);
  });
}

String now() { return zelk::Time(zelk::time(nullptr)).convertToString(); }

}  // namespace

void DispatchRequest(const zelk::SharedPtr<CCmdKorvexRequest>& request, const zelk::Handle_T<CCommandSocket>& connection) {
  zelk::Handle_T<Korvex_System> system = Korvex_System::current();
  auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get());
  if (!request || !system || !client) return;

  zelk::Log::warning(L"开始查询：%s", now());
  Context ctx{request->m_type, *request, connection, client->m_session, *system};
  auto route = routes().find(ctx.type);
  if (route != routes().end()) {
    if (route->second.startLine) zelk::Log::message(L"%s", route->second.startLine);
    if (!ctx.session.m_bLoggedIn && ctx.type != 13 && ctx.type != 14) {
      refuseNotLoggedIn(ctx);
    } else {
      route->second.handle(ctx);
    }
  }
  if (ctx.endLine) zelk::Log::warning(L"结束查询：%s \n", now());
}
