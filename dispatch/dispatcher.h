// The request dispatcher: turns one received request envelope into a call
// of the operation that answers it and queues the typed reply for the
// connection that asked. Main system thread only.
#pragma once

#include <memory>

#include <cstdint>
#include <functional>

#include "dispatch/korvex_session.h"
#include "framework/cmd_envelope.h"
#include "framework/frame_codec.h"
#include "framework/zelk_unknown.h"

class CCommandSocket;
class Korvex_QueryFromDB;
class OfficialDB;
class Korvex_DataFiles;

// What the dispatcher works with, handed in by its caller.
struct DispatchServices {
  Korvex_QueryFromDB& stats;
  OfficialDB& office;
  // The data files; used by one thread at a time.
  Korvex_DataFiles& files;
  // Queues a reply envelope for the connection that asked.
  std::function<void(const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexReply>&)> sendReply;
  // The current time, seconds since the epoch.
  std::function<int64_t()> now;
  // The longest reply frame; a reply whose lists would make it longer goes
  // out with its scalars alone. Lower only to test that.
  size_t maxReplyFrame = zelk::FrameLimits::kMaxSentLength;
};

// The session of a server connection, created with its first request.
Korvex_Session& SessionOf(Korvex_ClientSocket& connection);

// Answers a request of a server connection (any other connection is ignored).
void DispatchRequest(const DispatchServices& services, const zelk::SharedPtr<CCmdKorvexRequest>& request,
                     const zelk::Handle_T<CCommandSocket>& connection);
// Answers a request with the given session; connection is only handed to
// the reply sink and may be null.
void DispatchRequest(const DispatchServices& services, const CCmdKorvexRequest& request,
                     const zelk::Handle_T<CCommandSocket>& connection, Korvex_Session& session);

// A large reply record, kept by the calling thread until ReleaseSentRecords:
// freeing a record of a million texts takes a fair part of a second, which
// its reply need not wait for. One record at a time per thread (keeping a
// second releases the first).
void KeepUntilSent(std::shared_ptr<void> record);
// Lets the kept record go: called once the request's replies are queued.
void ReleaseSentRecords();

// Answers a request with its reply record as constructed and m_Error set to
// text, where the type answers with an m_Error (not for types without a
// reply, nor for a "-1" start date): for a request whose own handling cannot
// answer (it failed, or ran past every deadline).
void AnswerWithError(const DispatchServices& services, const CCmdKorvexRequest& request,
                     const zelk::Handle_T<CCommandSocket>& connection, const zelk::String& text);

// The error text of a request whose handling failed unexpectedly.
inline const wchar_t* const kRequestFailed = L"服务器处理请求失败";
// The error text of a request that its connection cancelled (type 100).
inline const wchar_t* const kCancelled = L"查询已取消";
