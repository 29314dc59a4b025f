// The network system: runs on the network thread, owns the listening
// socket and the two queues that are the only meeting point of the network
// thread and the main system thread. Received requests wait in a bounded
// queue for the command-processing loop; replies wait in an unbounded
// queue for the network thread, which sends them at once.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "framework/cmd_envelope.h"
#include "framework/command_socket.h"
#include "framework/zelk_mutex.h"
#include "framework/zelk_system.h"
#include "framework/zelk_unknown.h"
#include "net/net_settings.h"
#include "net/request_queue.h"

class Korvex_ServerSocket;

// One element of either queue. The handle keeps the connection alive while
// the element exists; command is null in an empty element.
struct CommandEntry {
  zelk::Handle_T<CCommandSocket> connection;
  CCmdHead* command = nullptr;  // the envelope held by request or reply
  zelk::SharedPtr<CCmdKorvexRequest> request;  // set in the received queue
  zelk::SharedPtr<CCmdKorvexReply> reply;      // set in the send queue
  std::chrono::steady_clock::time_point queuedAt{};  // when a received element was queued

  // An element of the received queue.
  static CommandEntry received(const zelk::Handle_T<CCommandSocket>& c, const zelk::SharedPtr<CCmdKorvexRequest>& r) {
    return CommandEntry{c, r.get(), r, {}, std::chrono::steady_clock::now()};
  }
  // An element of the send queue.
  static CommandEntry toSend(const zelk::Handle_T<CCommandSocket>& c, const zelk::SharedPtr<CCmdKorvexReply>& r) {
    return CommandEntry{c, r.get(), {}, r};
  }
  // The request of a received element (null in a send element).
  const zelk::SharedPtr<CCmdKorvexRequest>& asRequest() const { return request; }
  // The reply of a send element (null in a received element).
  const zelk::SharedPtr<CCmdKorvexReply>& asReply() const { return reply; }
};

class Korvex_NetSystem : public zelk::System {
 public:
  // wakeMain is called (from the network thread) after each request queued,
  // so a reader that polls answers it without waiting for its next tick.
  // kinds tells the request queue which requests touch no database and which
  // still run after their connection closed; onClosedBusy is called (network
  // thread) when a connection closes while a request of it is being served;
  // stopRunning (network thread) when a cancel (Kinds::cancel) arrives:
  // it stops the connection's running request and tells whether there was one.
  // Main system thread.
  explicit Korvex_NetSystem(const NetSettings& settings, std::function<void()> wakeMain = {},
                            Korvex_RequestQueue::Kinds kinds = {},
                            std::function<void(const CCommandSocket&)> onClosedBusy = {},
                            std::function<bool(const CCommandSocket&)> stopRunning = {});

  // Opens the listening socket; false when it cannot listen. Network thread.
  bool init() override;
  // Closes the listening socket and every connection. Network thread.
  void exit() override;
  // Sends every queued reply. Network thread.
  void onTick(unsigned elapsed) override;
  // Runs the network until something was handled or a reply waits, for up
  // to ms, watching before it sleeps for the spin time. Network thread.
  void idle(unsigned ms) override;
  // Ends the current idle() at once. Thread safe.
  void wake() override;

  // Queues a received request and wakes its reader; drops it with a warning
  // when the connection or the whole queue is at its limit. Thread safe.
  void PushRecvCmd(const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexRequest>& command);
  // The oldest received element, or an empty one, for a reader that answers
  // each before it pops the next. Thread safe.
  CommandEntry PopRecvCmd();
  // The received requests, for workers that take them per connection
  // (take, finish). Thread safe.
  Korvex_RequestQueue& requests() { return m_requests; }
  // Asked on the network thread for each received request of a connection
  // with nothing waiting or running: true when it answered the request
  // there and then (it is not queued). Set before the network thread runs.
  using AnswerAtOnce =
      std::function<bool(const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexRequest>&)>;
  void setAnswerAtOnce(AnswerAtOnce answer) { m_answerAtOnce = std::move(answer); }
  // Queues a reply and has the network thread send it at once. Thread safe.
  void PushSendCmd(const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexReply>& command);
  // The oldest reply to send, or an empty element. Thread safe.
  CommandEntry PopSendCmd();

  // The running network system, or null. Thread safe.
  static Korvex_NetSystem* current();
  // The port the tool connections come to (the one the system chose for
  // Port=0); 0 before listening. Thread safe.
  uint16_t listeningPort() const { return m_uListeningPort.load(std::memory_order_acquire); }
  // The network thread's io_context.
  asio::io_context& ioContext() { return m_io; }

  const char* classTimeStamp() const override { return "Korvex_NetSystem 1.0"; }

 protected:
  ~Korvex_NetSystem() override;

 private:
  // Sends what the send queue holds. Network thread.
  void drainSendQueue();
  // A connection closed: its waiting reads are dropped. Network thread.
  void onConnectionClosed(CCommandSocket& connection);
  // A cancel arrived: the connection's waiting and running requests stop
  // before the cancel waits its turn. Network thread.
  void stopFor(const zelk::Handle_T<CCommandSocket>& connection);

  // Declared first, destroyed last: every socket below refers to it.
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;  // network thread
  std::atomic<bool> m_bDrainPosted{false};   // a drain is on its way to the network thread
  std::atomic<bool> m_bSendPending{false};   // replies queued since the last drain
  std::atomic<bool> m_bNetSleeping{false};   // idle() waits in the io_context
  std::atomic<uint16_t> m_uListeningPort{0};  // set once listening

  zelk::Handle_T<Korvex_ServerSocket> m_pServerSocket;  // network thread; null before init and after exit
  zelk::Mutex m_lock;                                   // guards the send queue
  const NetSettings m_settings;                         // constant after construction
  const std::function<void()> m_wakeMain;               // constant after construction
  const std::function<void(const CCommandSocket&)> m_onClosedBusy;  // constant after construction
  const std::function<bool(const CCommandSocket&)> m_stopRunning;   // constant after construction
  Korvex_RequestQueue m_requests;                       // its own lock
  AnswerAtOnce m_answerAtOnce;                          // set before the network thread runs
  std::deque<CommandEntry> m_sendQueue;                 // under m_lock
  // Network thread: the replies being sent and the connections written to,
  // kept so a drain allocates nothing once they have grown.
  std::deque<CommandEntry> m_draining;
  std::vector<CCommandSocket*> m_written;

  static std::atomic<Korvex_NetSystem*> s_current;
};
