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
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash_hook.h"
#include "platform/event_wait.h"
#include "platform/listen_socket.h"
#include "platform/open_file_limit.h"
#include "platform/peer_user.h"
#include "platform/socket_transfer.h"
#include "platform/stop_signals.h"
#include "rpc/body_budget.h"
#include "rpc/call_executor.h"
#include "rpc/call_processor.h"
#include "rpc/host_header.h"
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
// the system limits the threads of a service too.
constexpr std::size_t kMaxConnections = 2048;
// Connections the system may hold waiting for the listening thread to accept.
constexpr int kListenBacklog = 4096;
// Open files kept free for everything but connections: the log, provider
// libraries and their files, the pipes and epoll handles of this server.
constexpr std::size_t kFilesForOtherUse = 256;
constexpr char kRpcPath[] = "/RPC2";
constexpr char kDefaultListenAddress[] = "127.0.0.1";
constexpr char kXmlContentType[] = "text/xml; charset=utf-8";

// A decimal port 1..65535, or 0 for any other text.
int ParsePort(std::string_view text) {
  if (text.size() > 5 || !IsDecimalDigits(text)) return 0;
  const int value = ParseDecimal(text);
  return value <= 65535 ? value : 0;
}

unsigned int ConnectionLimit(std::size_t open_files) {
  const std::size_t limit =
      open_files > 2 * kFilesForOtherUse ? open_files - kFilesForOtherUse : open_files / 2;
  return static_cast<unsigned int>(std::min(limit, kMaxConnections));
}

// What the server knows of one connection, from its start to its end.
struct Connection {
  // The user of the client's program (platform/peer_user.h), learnt on the
  // connection's own thread at its first request: once per connection.
  bool peer_user_asked = false;
  std::optional<std::uint32_t> peer_user;
};

// One POST to /RPC2 that passed the header checks, from its headers until
// libmicrohttpd reports the request finished.
struct Call {
  std::string origin;  // the allowed Origin to name in the reply, or empty
  std::string body;
  BodyBudget::Share large_body;  // a large body's room, until its call has run
  std::optional<std::uint32_t> caller_user;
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
    const std::size_t open_files = RaiseOpenFileLimit();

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
        ConnectionLimit(open_files), MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_THREAD_STACK_SIZE, kStackBytes, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this, MHD_OPTION_END);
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
    InstallStopSignals(&StopFromSignal, &ReloadFromSignal, this);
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
      // Only a body without a declared length can get here past the limit.
      if (call->body.size() + size > kMaxRequestBytes) return MHD_NO;
      call->body.append(upload_data, size);
      return MHD_YES;
    }
    return self->Answer(connection, *call);
  }

  static void OnCompleted(void*, MHD_Connection*, void** request_state,
                          MHD_RequestTerminationCode) {
    delete static_cast<Call*>(*request_state);
    *request_state = nullptr;
  }

  static void OnConnection(void*, MHD_Connection*, void** connection_state,
                           MHD_ConnectionNotificationCode event) {
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
      *connection_state = new (std::nothrow) Connection;
    } else if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
      delete static_cast<Connection*>(*connection_state);
      *connection_state = nullptr;
    }
  }

  // The user of the connection's client, asked of the system once.
  static std::optional<std::uint32_t> PeerUserOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* context =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* state = context != nullptr ? static_cast<Connection*>(context->socket_context) : nullptr;
    if (state == nullptr) return std::nullopt;
    if (!state->peer_user_asked) {
      state->peer_user_asked = true;
      const MHD_ConnectionInfo* socket =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (socket != nullptr) state->peer_user = platform::PeerUser(socket->connect_fd);
    }
    return state->peer_user;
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
    BodyBudget::Share large_body;
    if (declared >= kLargeBodyBytes) {
      // A body held back is not a silent client: no time-out while it waits,
      // and the count of silence starts again once it is admitted.
      MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
      if (!large_bodies_.Take(declared, stop_requested_, &large_body)) return MHD_NO;
      MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                kConnectionTimeoutSeconds);
    }
    auto* call = new Call;
    call->large_body = std::move(large_body);
    call->caller_user = PeerUserOf(connection);
    // The body's room at once: growing it piece by piece would copy a large
    // body about once more and hold the old and the new room together.
    // Pages of the room that no byte reaches are never touched, so a client
    // that declares more than it sends costs address space only.
    call->body.reserve(declared);
    if (origin != nullptr) call->origin = origin;
    *request_state = call;
    return MHD_YES;
  }

  // The complete body: the call runs here, and its reply is queued.
  MHD_Result Answer(MHD_Connection* connection, Call& call) {
    // A fault on this thread, a stack overflow included, leaves a crash
    // record; the stack lives as long as libmicrohttpd's thread.
    thread_local const platform::ThreadCrashStack crash_stack;
    // Once a stop is asked for, calls not yet begun are abandoned.
    if (stop_requested_.load()) return MHD_NO;  // closes the connection
    std::string* reply = nullptr;
    try {
      reply = new std::string(processor_->Process(std::move(call.body), call.caller_user));
    } catch (const std::bad_alloc&) {
    }
    // The body and what was decoded from it are gone: the next may come.
    call.large_body.Release();
    // The call's lines are in the log file before its reply can arrive.
    FlushLog();
    if (reply == nullptr) {
      return Refuse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Out of memory.");
    }
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        reply->size(), reply->data(), [](void* text) { delete static_cast<std::string*>(text); },
        reply);
    if (response == nullptr) {
      delete reply;
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kXmlContentType);
    if (!call.origin.empty()) AddOriginHeaders(response, call.origin.c_str());
    return Queue(connection, MHD_HTTP_OK, response);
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
  BodyBudget large_bodies_{kLargeBodiesBudgetBytes};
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
