// IServer over libmicrohttpd, one thread per connection.
//
// libmicrohttpd's listening thread accepts connections and starts a thread
// for each, with our stack size (xmlrpc-c's parser recurses through the
// element tree, and providers expect an ordinary thread's stack). That
// thread reads the request, runs the header checks (Host, path, method,
// Origin, Content-Type, size), gathers the body and processes the call
// itself (checks, parsing, decoding, encoding), then writes the reply:
// - serial calls: the one executor thread runs every IServerMethod::Execute,
//   one call at a time;
// - parallel calls: the connection's thread runs Execute itself, side by
//   side with the others.
// A call thus wakes no thread but the one its client woke (and the executor
// for serial calls): a hand-off between threads costs a small call more
// than its work. The thread that calls Serve only waits for a stop or a
// reload request, which a signal handler may give.
//
// What one client may hold is bounded, so that others are still served:
// - connections: a peer's share of the slots and, when they run out, the
//   connection stalled longest closed first (rpc/connection_slots.h);
// - time: 15 seconds of silence at any point, and a body must arrive at a
//   minimum pace (rpc/body_pace.h); a body that waits for room gives up
//   when the room has not moved for as long;
// - memory: the room of the large bodies, counted from the declared length
//   or, for a chunked body, from what it has sent, and held until the reply
//   has been written out (rpc/body_budget.h); the replies not read yet
//   (rpc/reply_budget.h).
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash_hook.h"
#include "platform/event_wait.h"
#include "platform/free_memory.h"
#include "platform/listen_socket.h"
#include "platform/open_file_limit.h"
#include "platform/peer_user.h"
#include "platform/socket_transfer.h"
#include "platform/stop_signals.h"
#include "rpc/body_budget.h"
#include "rpc/body_pace.h"
#include "rpc/call_executor.h"
#include "rpc/call_processor.h"
#include "rpc/connection_slots.h"
#include "rpc/host_header.h"
#include "rpc/reply_budget.h"
#include "rpc/rpc_library.h"
#include "rpc/server_settings.h"
#include "rpc/xml_content_type.h"
#include "util/console.h"
#include "util/logging.h"
#include "util/number_text.h"

namespace {

// Stack of every thread that runs our code: xmlrpc-c's parser recurses
// through the element tree, and providers expect an ordinary thread's stack.
constexpr std::size_t kStackBytes = CallExecutor::kStackBytes;

// Connections, and so connection threads, at most at once, whatever the
// open-file limit allows: a thread's stack is address space until used, but
// the system limits the threads of a service too. A 32-bit process has
// 2 GiB of address space in all: there the connection threads' stacks may
// take half of it (128 connections), or new threads fail to start.
constexpr std::size_t kMaxConnections =
    sizeof(void*) >= 8 ? 2048 : (std::size_t{1} << 30) / kStackBytes;
// Beside the slots, connections that were cut still hold their place in
// libmicrohttpd until their thread has closed them: room for them, a
// sixteenth of the slots, so new clients are accepted meanwhile.
constexpr std::size_t kCutConnectionsShare = 16;
// One peer may hold this part of the slots.
constexpr std::size_t kPeerShareDivisor = 2;
// The blocks in which a large reply is handed to libmicrohttpd.
constexpr std::size_t kReplyBlockBytes = 64u << 10;
// Connections the system may hold waiting for the listening thread to accept.
constexpr int kListenBacklog = 4096;
// Open files kept free for everything but connections: the log, provider
// libraries and their files, the pipes and epoll handles of this server.
constexpr std::size_t kFilesForOtherUse = 256;
// Eight heaps for all threads (platform/free_memory.h): few enough that
// freed large blocks are found again, enough that the many small
// allocations of calls side by side rarely wait for each other (with two,
// 16 connections calling GetSealList spent a third of their time waiting
// for a heap's lock: 30,000 calls a second, with eight 37,000). Blocks past
// the 32 MiB of the room for large bodies are mapped for themselves.
constexpr platform::AllocatorPolicy kAllocatorPolicy{
    .heaps = 8, .mapped_bytes = kLargeBodiesBudgetBytes, .kept_free_bytes = 4u << 20};
constexpr char kRpcPath[] = "/RPC2";
constexpr char kDefaultListenAddress[] = "127.0.0.1";
constexpr char kXmlContentType[] = "text/xml; charset=utf-8";

// A decimal port 1..65535, or 0 for any other text.
int ParsePort(std::string_view text) {
  if (text.size() > 5 || !IsDecimalDigits(text)) return 0;
  const int value = ParseDecimal(text);
  return value <= 65535 ? value : 0;
}

// The connection slots (rpc/connection_slots.h) the open-file limit allows;
// the connections that were cut take a further share of files.
std::size_t ConnectionSlotsFor(std::size_t open_files) {
  const std::size_t usable =
      open_files > 2 * kFilesForOtherUse ? open_files - kFilesForOtherUse : open_files / 2;
  return std::min(usable * kCutConnectionsShare / (kCutConnectionsShare + 1), kMaxConnections);
}

using Clock = std::chrono::steady_clock;

// What the server knows of one connection, from its start to its end.
struct Connection {
  Connection(int socket_handle, std::optional<std::uint32_t> user)
      : socket(socket_handle),
        peer_user(user),
        slot(user ? "user " + std::to_string(*user) : "address " + platform::PeerAddress(socket),
             [this] { Cut(); }) {}

  // Ends the connection from any thread; its own thread then closes it, and
  // gives up a wait for room.
  void Cut() {
    cut.store(true);
    CutConnection(socket);
  }

  const int socket;
  // The user of the client's program (platform/peer_user.h), learnt once,
  // when the connection starts.
  const std::optional<std::uint32_t> peer_user;
  std::atomic<bool> cut{false};
  ConnectionSlots::Slot slot;
};

// One POST to /RPC2 that passed the header checks, from its headers until
// libmicrohttpd reports the request finished.
struct Call {
  Call(bool length_declared, Connection* connection_state)
      : declared(length_declared), connection(connection_state) {}

  const bool declared;           // by Content-Length; else chunked, counted as it grows
  Connection* const connection;  // null when its state could not be made
  std::string origin;            // the allowed Origin to name in the reply, or empty
  std::string body;
  // A large body's room, until the reply has been written out.
  BodyBudget::Share large_body;
  BodyPace pace{Clock::now(), std::chrono::seconds(kConnectionTimeoutSeconds)};
  std::size_t progress_mark = 0;  // the body's size at its last progress
  ReplyBudget::Entry reply_room;  // a large reply's, until it is written out
};

class HttpServer;

// A reply over the allowance of rpc/reply_budget.h, handed to libmicrohttpd
// block by block, so that the budget learns when its client takes them.
struct HeldReply {
  std::string text;
  HttpServer* server;
  Call* call;  // valid while libmicrohttpd asks for blocks
};

class HttpServer final : public IServer {
 public:
  ~HttpServer() override {
    ReleaseStopSignals();  // when Serve never ran
    // Serve stops the daemon; one that never served has no connection yet.
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  }

  bool Init(std::string_view port_text) override {
    const int port = ParsePort(port_text);
    if (port == 0) return Fail("not a port number (1 to 65535)");
    if (daemon_ != nullptr) return Fail("already listening");
    if (!wake_.Ready()) return Fail("no wake-up pipe");
    try {
      if (!parallel_calls_ && !executor_) executor_ = std::make_unique<CallExecutor>();
      if (!processor_) processor_ = std::make_unique<CallProcessor>(methods_, executor_.get());
    } catch (const std::exception& error) {
      return Fail(error.what());
    }
    IgnoreBrokenPipe();
    // What the large bodies and replies leave free serves the next ones
    // (rpc/body_budget.h and rpc/reply_budget.h count it only while it is
    // held): with a heap per connection thread, 16 chunked bodies of 56 MB
    // in turn peaked at 950 MB; now at 145 MB. Giving every block of 1 MiB
    // or more back at once held them to 107 MB, but cost a 16 MiB Digest
    // 15% of its rate in pages faulted in afresh.
    platform::SetAllocatorPolicy(kAllocatorPolicy);
    const std::size_t slots = ConnectionSlotsFor(RaiseOpenFileLimit());
    slots_ = std::make_unique<ConnectionSlots>(slots, slots / kPeerShareDivisor);

    ListeningSocket socket;
    std::string error;
    if (!OpenListeningSocket(listen_address_, port, kListenBacklog, &socket, &error)) {
      return Fail(error);
    }
    // Without MHD_USE_ERROR_LOG the library prints nothing. poll, not
    // select: a connection's handle may be past select's limit.
    daemon_ = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD, 0, nullptr, nullptr,
        &OnRequest, this, MHD_OPTION_LISTEN_SOCKET, socket.handle, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned int>(slots + slots / kCutConnectionsShare),
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_THREAD_STACK_SIZE,
        kStackBytes, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &OnConnection, this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
      CloseListeningSocket(socket.handle);
      return Fail("the HTTP server could not start");
    }
    init_error_.clear();
    loopback_ = socket.loopback;
    initialized_.store(true);
    // From here a stop signal is this server's to handle: one that comes
    // before Serve (the engine still prints its start line in between) makes
    // Serve return at once instead of ending the process.
    InstallStopSignals(&StopFromSignal, &ReloadFromSignal, this, std::to_string(port));
    stop_signals_installed_ = true;
    return true;
  }

  void Serve() override {
    if (initialized_.load()) {
      // A call's progress lines then go out with its log lines before its
      // reply (FlushLog): one write for all of them.
      HoldConsoleLines(true);
      WaitUntilStopped();
      FinishCalls();
      HoldConsoleLines(false);
    }
    ReleaseStopSignals();
  }

  bool SetBasePath(std::string_view path, bool) override {
    base_path_ = path;
    return true;
  }

  void AddMethod(std::string_view name, std::unique_ptr<IServerMethod> method) override {
    const auto found = methods_.find(name);
    if (found != methods_.end()) {
      found->second = std::move(method);
    } else {
      methods_.emplace(std::string(name), std::move(method));
    }
  }

  bool SetListenAddress(std::string_view address) override {
    if (address.empty() || daemon_ != nullptr) return false;
    listen_address_ = address;
    return true;
  }

  bool SetAllowedOrigins(std::vector<std::string> origins) override {
    if (daemon_ != nullptr) return false;
    allowed_origins_ = std::move(origins);
    return true;
  }

  bool SetParallelCalls(bool parallel) override {
    if (daemon_ != nullptr) return false;
    parallel_calls_ = parallel;
    return true;
  }

  void SetReloadHandler(std::function<void()> handler) override {
    reload_handler_ = std::move(handler);
  }

  void Stop() override {
    stop_requested_.store(true);
    wake_.Wake();  // a write to a pipe: safe inside a signal handler
  }

  const std::string& BasePath() const override { return base_path_; }

  const std::string& InitError() const override { return init_error_; }

 private:
  bool Fail(std::string reason) {
    init_error_ = std::move(reason);
    return false;
  }

  static void StopFromSignal(void* server) { static_cast<HttpServer*>(server)->Stop(); }

  // Inside the signal handler: only a flag and a write to the wake-up pipe.
  static void ReloadFromSignal(void* server) {
    auto* self = static_cast<HttpServer*>(server);
    self->reload_requested_.store(true);
    self->wake_.Wake();
  }

  void ReleaseStopSignals() {
    if (!stop_signals_installed_) return;
    RestoreStopSignals();
    stop_signals_installed_ = false;
  }

  // Connections are served by libmicrohttpd's threads meanwhile; this
  // thread runs the reload handler, off the signal handler that asked.
  void WaitUntilStopped() {
    for (;;) {
      wake_.Clear();
      if (stop_requested_.load()) return;
      if (reload_requested_.exchange(false) && reload_handler_) reload_handler_();
      wake_.Wait(/*handle=*/-1, /*timeout_ms=*/-1);
    }
  }

  // Calls that have not begun are abandoned, a running call that waits on a
  // peer (a provider host) gives up now instead of at its time-out, and the
  // daemon closes every connection and waits for its thread.
  void FinishCalls() {
    platform::AbortTransfers();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }

  // ---- libmicrohttpd callbacks, on the connection's thread ----

  static MHD_Result OnRequest(void* server, MHD_Connection* connection, const char* url,
                              const char* method, const char* /*version*/, const char* upload_data,
                              std::size_t* upload_data_size, void** request_state) {
    auto* self = static_cast<HttpServer*>(server);
    auto* call = static_cast<Call*>(*request_state);
    if (call == nullptr) return self->Begin(connection, url, method, request_state);
    if (*upload_data_size != 0) {
      const std::size_t size = *upload_data_size;
      *upload_data_size = 0;
      return self->Receive(connection, *call, std::string_view(upload_data, size));
    }
    return self->Answer(connection, *call);
  }

  // The request has ended: its reply written out, or its connection closed.
  static void OnCompleted(void* server, MHD_Connection*, void** request_state,
                          MHD_RequestTerminationCode) {
    auto* call = static_cast<Call*>(*request_state);
    if (call == nullptr) return;
    if (call->connection != nullptr) {
      static_cast<HttpServer*>(server)->slots_->Progress(&call->connection->slot, Clock::now());
    }
    delete call;  // gives back its body's and its reply's room
    *request_state = nullptr;
  }

  // On the listening thread, before the connection's own thread starts.
  static void OnConnection(void* server, MHD_Connection* connection, void** connection_state,
                           MHD_ConnectionNotificationCode event) {
    ConnectionSlots& slots = *static_cast<HttpServer*>(server)->slots_;
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* socket =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (socket == nullptr) return;
      auto* state =
          new (std::nothrow) Connection(socket->connect_fd, platform::PeerUser(socket->connect_fd));
      if (state != nullptr) slots.Open(&state->slot, Clock::now());
      *connection_state = state;
    } else if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* state = static_cast<Connection*>(*connection_state);
      if (state != nullptr) slots.Close(&state->slot);
      delete state;
      *connection_state = nullptr;
    }
  }

  static Connection* StateOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* context =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return context != nullptr ? static_cast<Connection*>(context->socket_context) : nullptr;
  }

  // True when the connection's wait for room is to end.
  BodyBudget::GiveUp GiveUpFor(const Connection* state) const {
    return [this, state] { return stop_requested_.load() || (state != nullptr && state->cut); };
  }

  // The header checks, in order; a refusal is answered before the body is
  // read (libmicrohttpd then closes the connection instead of reading it).
  MHD_Result Begin(MHD_Connection* connection, std::string_view url, std::string_view method,
                   void** request_state) {
    if (loopback_ && !IsLoopbackHostHeader(Header(connection, MHD_HTTP_HEADER_HOST))) {
      return Refuse(connection, MHD_HTTP_FORBIDDEN,
                    "This server accepts requests for the local host only.");
    }
    if (url != kRpcPath) return Refuse(connection, MHD_HTTP_NOT_FOUND, "No such path.");
    const bool preflight = method == MHD_HTTP_METHOD_OPTIONS;
    if (!preflight && method != MHD_HTTP_METHOD_POST) {
      return Refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only POST is served here.");
    }
    const char* origin =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
    // A preflight must name an origin to be answered at all.
    if ((origin != nullptr || preflight) && !IsAllowedOrigin(origin)) {
      return Refuse(connection, MHD_HTTP_FORBIDDEN, "Requests from this origin are refused.");
    }
    if (preflight) return AnswerPreflight(connection, origin);
    if (!IsXmlContentType(Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE))) {
      return Refuse(connection, MHD_HTTP_FORBIDDEN, "Only text/xml or application/xml bodies.");
    }
    const std::uint64_t declared = DeclaredLength(connection);
    if (declared > kMaxRequestBytes) {
      return Refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large.");
    }
    Connection* state = StateOf(connection);
    if (state != nullptr) slots_->Progress(&state->slot, Clock::now());
    BodyBudget::Share large_body;
    if (declared >= kLargeBodyBytes) {
      const bool admitted = WaitForRoom(
          connection, [&] { return large_bodies_.Take(declared, GiveUpFor(state), &large_body); });
      if (!admitted) {
        if (stop_requested_.load() || (state != nullptr && state->cut)) return MHD_NO;
        return Refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "No room for a large request now; try again.");
      }
    }
    auto* call = new Call(HasDeclaredLength(connection), state);
    call->large_body = std::move(large_body);
    // The body's room at once: growing it piece by piece would copy a large
    // body about once more and hold the old and the new room together.
    // Pages of the room that no byte reaches are never touched, so a client
    // that declares more than it sends costs address space only.
    call->body.reserve(declared);
    if (origin != nullptr) call->origin = origin;
    *request_state = call;
    return MHD_YES;
  }

  // Runs `wait`, a wait for room in the large-body budget, without the
  // connection's time-out: a body held back is not a silent client. The
  // count of silence starts again afterwards. Returns what `wait` returned.
  template <typename Wait>
  static bool WaitForRoom(MHD_Connection* connection, Wait&& wait) {
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    const bool admitted = wait();
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kConnectionTimeoutSeconds);
    return admitted;
  }

  // A piece of the body. Only a body without a declared length can pass the
  // request limit here; it takes its room in the large-body budget as it
  // grows.
  MHD_Result Receive(MHD_Connection* connection, Call& call, std::string_view piece) {
    const std::size_t size = call.body.size() + piece.size();
    if (size > kMaxRequestBytes) return MHD_NO;
    if (!call.declared && size > call.body.capacity() &&
        std::max(size, 2 * call.body.capacity()) >= kLargeBodyBytes &&
        !GrowRoom(connection, call, size)) {
      return MHD_NO;
    }
    call.body.append(piece);
    if (call.connection != nullptr &&
        size - call.progress_mark >= ConnectionSlots::kProgressBytes) {
      call.progress_mark = size;
      slots_->Progress(&call.connection->slot, Clock::now());
    }
    return KeepPace(connection, call) ? MHD_YES : MHD_NO;
  }

  // Room for a chunked body to reach `size`: its buffer doubles, as a
  // string's would, and the budget counts the whole buffer, the memory its
  // bytes take. The wait for room is excused from the body's pace.
  bool GrowRoom(MHD_Connection* connection, Call& call, std::size_t size) {
    const std::size_t room =
        std::clamp(std::max(size, 2 * call.body.capacity()), kLargeBodyBytes, kMaxRequestBytes);
    const Clock::time_point began = Clock::now();
    const bool admitted = WaitForRoom(connection, [&] {
      return large_bodies_.Grow(room, GiveUpFor(call.connection), &call.large_body);
    });
    call.pace.Excuse(Clock::now() - began);
    if (!admitted) return false;
    call.body.reserve(room);
    return true;
  }

  // Holds the body to its pace (rpc/body_pace.h): the connection's time-out
  // becomes the whole seconds the body has left, up to the usual time-out,
  // and a body with less than a second left is cut now.
  static bool KeepPace(MHD_Connection* connection, const Call& call) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                          call.pace.Left(call.body.size(), Clock::now()))
                          .count();
    if (left < 1) return false;
    MHD_set_connection_option(
        connection, MHD_CONNECTION_OPTION_TIMEOUT,
        static_cast<unsigned int>(std::min<long long>(left, kConnectionTimeoutSeconds)));
    return true;
  }

  // The complete body: the call runs here, and its reply is queued.
  MHD_Result Answer(MHD_Connection* connection, Call& call) {
    // A fault on this thread, a stack overflow included, leaves a crash
    // record; the stack lives as long as libmicrohttpd's thread.
    thread_local const platform::ThreadCrashStack crash_stack;
    // Once a stop is asked for, calls not yet begun are abandoned.
    if (stop_requested_.load()) return MHD_NO;  // closes the connection
    Connection* state = call.connection;
    if (state != nullptr) slots_->SetRunning(&state->slot, true, Clock::now());
    std::string* reply = nullptr;
    try {
      reply = new std::string(processor_->Process(
          std::move(call.body), state != nullptr ? state->peer_user : std::nullopt));
    } catch (const std::bad_alloc&) {
    }
    if (state != nullptr) slots_->SetRunning(&state->slot, false, Clock::now());
    // The body's pace is over: the reply and the next request have the
    // usual time-out.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kConnectionTimeoutSeconds);
    // The call's lines are in the log file before its reply can arrive.
    FlushLog();
    if (reply == nullptr) {
      return Refuse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Out of memory.");
    }
    MHD_Response* response = ReplyResponse(reply, call);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kXmlContentType);
    if (!call.origin.empty()) AddOriginHeaders(response, call.origin.c_str());
    return Queue(connection, MHD_HTTP_OK, response);
  }

  // The response that sends `reply` (taken over). A reply within the
  // allowance of rpc/reply_budget.h goes out from its buffer; a larger one
  // is counted, and handed over block by block.
  MHD_Response* ReplyResponse(std::string* reply, Call& call) {
    if (reply->size() <= kReplyAllowanceBytes || call.connection == nullptr) {
      MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
          reply->size(), reply->data(), [](void* text) { delete static_cast<std::string*>(text); },
          reply);
      if (response == nullptr) delete reply;
      return response;
    }
    Connection* state = call.connection;
    auto* held = new (std::nothrow) HeldReply{std::move(*reply), this, &call};
    delete reply;
    if (held == nullptr) return nullptr;
    replies_.Admit(
        &call.reply_room, held->text.size(), [state] { state->Cut(); }, Clock::now());
    MHD_Response* response = MHD_create_response_from_callback(held->text.size(), kReplyBlockBytes,
                                                               &ReadReply, held, &FreeReply);
    if (response == nullptr) FreeReply(held);
    return response;
  }

  // libmicrohttpd asks for the block at `position`: the client has taken
  // the blocks before it.
  static ssize_t ReadReply(void* reply, std::uint64_t position, char* buffer, std::size_t room) {
    auto* held = static_cast<HeldReply*>(reply);
    HttpServer* self = held->server;
    const Clock::time_point now = Clock::now();
    self->replies_.Taken(&held->call->reply_room, now);
    self->slots_->Progress(&held->call->connection->slot, now);
    const std::size_t count = std::min<std::size_t>(room, held->text.size() - position);
    held->text.copy(buffer, count, position);
    return static_cast<ssize_t>(count);
  }

  // The response is done with the reply. After a reply of a megabyte or
  // more, when no counted reply is left, the memory they took is given back
  // to the system: the allocator would keep it for blocks of their size.
  static void FreeReply(void* reply) {
    auto* held = static_cast<HeldReply*>(reply);
    HttpServer* self = held->server;
    const bool large = held->text.size() >= kLargeBodyBytes;
    delete held;
    if (large && self->replies_.counted_bytes() == 0) platform::ReturnFreeMemoryToSystem();
  }

  MHD_Result AnswerPreflight(MHD_Connection* connection, const char* origin) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    AddOriginHeaders(response, origin);
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_METHODS, "POST");
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_HEADERS,
                            MHD_HTTP_HEADER_CONTENT_TYPE);
    return Queue(connection, MHD_HTTP_NO_CONTENT, response);
  }

  static MHD_Result Refuse(MHD_Connection* connection, unsigned int status, const char* text) {
    MHD_Response* response = MHD_create_response_from_buffer(
        std::char_traits<char>::length(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "POST, OPTIONS");
    }
    return Queue(connection, status, response);
  }

  static MHD_Result Queue(MHD_Connection* connection, unsigned int status, MHD_Response* response) {
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
  }

  static void AddOriginHeaders(MHD_Response* response, const char* origin) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, origin);
    MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ORIGIN);
  }

  static std::string_view Header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value == nullptr ? std::string_view() : std::string_view(value);
  }

  static bool HasDeclaredLength(MHD_Connection* connection) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                       MHD_HTTP_HEADER_CONTENT_LENGTH) != nullptr;
  }

  // The Content-Length header's value; 0 when absent (libmicrohttpd itself
  // refuses a malformed one).
  static std::uint64_t DeclaredLength(MHD_Connection* connection) {
    const std::string_view text = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    return length;
  }

  bool IsAllowedOrigin(const char* origin) const {
    return origin != nullptr && std::find(allowed_origins_.begin(), allowed_origins_.end(),
                                          origin) != allowed_origins_.end();
  }

  MethodTable methods_;
  std::vector<std::string> allowed_origins_;
  std::string listen_address_ = kDefaultListenAddress;
  std::string base_path_;
  std::string init_error_;
  std::unique_ptr<CallExecutor> executor_;
  std::unique_ptr<CallProcessor> processor_;
  BodyBudget large_bodies_{kLargeBodiesBudgetBytes,
                           std::chrono::seconds(kConnectionTimeoutSeconds)};
  ReplyBudget replies_{kReplyAllowanceBytes, kUnsentRepliesBudgetBytes};
  std::unique_ptr<ConnectionSlots> slots_;  // made by Init, for the open-file limit
  MHD_Daemon* daemon_ = nullptr;
  WakeChannel wake_;
  bool loopback_ = false;
  bool parallel_calls_ = false;
  bool stop_signals_installed_ = false;  // by Init, until Serve returns
  std::atomic<bool> initialized_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> reload_requested_{false};  // SIGHUP, until Serve's thread sees it
  std::function<void()> reload_handler_;
};

}  // namespace

IServer* CreateServer() { return new HttpServer(); }

void DestroyServer(IServer* server) { delete server; }
