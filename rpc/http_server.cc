// IServer over libmicrohttpd, driven by an event loop of our own.
//
// Threads, all started through StackThread with a large stack:
// - one polling thread runs libmicrohttpd's event loop (epoll, so any number
//   of idle or slow connections costs a new client nothing). It only reads
//   requests: the header checks (Host, path, method, Origin, Content-Type,
//   size) and gathering the body. A complete body suspends its connection and
//   goes to the workers; the reply is queued when the connection resumes.
// - a few worker threads run the call processor on complete bodies (checks,
//   parsing, decoding, encoding), in parallel;
// - serial calls: one executor thread runs every IServerMethod::Execute, one
//   call at a time; parallel calls: each worker runs Execute itself, side by
//   side, which spares every call two thread hand-offs.
// libmicrohttpd starts no threads of its own in this mode. Stop, and a worker
// that has finished a call, only write to a pipe that the polling thread
// waits on together with libmicrohttpd's epoll handle.
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_wait.h"
#include "platform/listen_socket.h"
#include "platform/open_file_limit.h"
#include "platform/socket_transfer.h"
#include "platform/stop_signals.h"
#include "rpc/call_executor.h"
#include "rpc/call_processor.h"
#include "rpc/host_header.h"
#include "rpc/rpc_library.h"
#include "rpc/server_settings.h"
#include "rpc/worker_pool.h"
#include "rpc/xml_content_type.h"
#include "util/logging.h"

namespace {

// Stack of every thread that runs our code: xmlrpc-c's parser recurses
// through the element tree, and providers expect an ordinary thread's stack.
constexpr std::size_t kStackBytes = CallExecutor::kStackBytes;

// Worker threads (parse, decode, encode; Execute too for parallel calls).
// Serial: calls run one at a time on the one executor thread, so more
// workers would only wait there.
constexpr std::size_t kSerialWorkers = 4;
// Parallel: calls stuck on one slow provider (up to its call timeout) leave
// the other workers to the rest.
constexpr std::size_t kParallelWorkers = 16;
// Connections the system may hold waiting for the event loop to accept.
constexpr int kListenBacklog = 4096;
// Open files kept free for everything but connections: the log, provider
// libraries and their files, the pipes and epoll handles of this server.
constexpr std::size_t kFilesForOtherUse = 256;
constexpr char kRpcPath[] = "/RPC2";
constexpr char kDefaultListenAddress[] = "127.0.0.1";
constexpr char kXmlContentType[] = "text/xml; charset=utf-8";

// A decimal port 1..65535, or 0 for any other text.
int ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

unsigned int ConnectionLimit(std::size_t open_files) {
  const std::size_t limit =
      open_files > 2 * kFilesForOtherUse ? open_files - kFilesForOtherUse : open_files / 2;
  return static_cast<unsigned int>(std::min<std::size_t>(limit, UINT_MAX));
}

// One POST to /RPC2 that passed the header checks, from its headers until
// libmicrohttpd reports the request finished.
struct Call {
  std::string origin;  // the allowed Origin to name in the reply, or empty
  std::string body;
  bool processing = false;  // with the workers, or answered by them
  // Written by a worker before it resumes the connection:
  std::string reply;
  bool failed = false;     // no reply could be made
  bool abandoned = false;  // the server stopped before the call ran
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
    // Without MHD_USE_ERROR_LOG the library prints nothing.
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
                               &OnRequest, this, MHD_OPTION_LISTEN_SOCKET, socket.handle,
                               MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(open_files),
                               MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                               MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_END);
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
    if (initialized_.load() && !stop_requested_.load()) {
      try {
        workers_ = std::make_unique<WorkerPool>(Workers(), kStackBytes);
        StackThread polling(kStackBytes, [this] { PollUntilStopped(); });
      } catch (const std::system_error&) {
        // No thread could be started: nothing to serve with.
      }
      FinishCalls();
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

  std::size_t Workers() const { return parallel_calls_ ? kParallelWorkers : kSerialWorkers; }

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

  // The event loop: let libmicrohttpd do its work (the first run puts the
  // listening socket into its epoll set), then wait for its epoll handle
  // (never longer than it asks, so timeouts are kept) or a wake-up: the stop,
  // a reload request, or a worker that resumed a connection. libmicrohttpd's own wake-up for
  // resumed connections is not in the epoll set it hands out.
  void PollUntilStopped() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    if (info == nullptr) return;
    for (;;) {
      wake_.Clear();
      if (stop_requested_.load()) return;
      if (reload_requested_.exchange(false) && reload_handler_) reload_handler_();
      MHD_run(daemon_);
      MHD_UNSIGNED_LONG_LONG timeout_ms = 0;
      const long long wait_ms =
          MHD_get_timeout(daemon_, &timeout_ms) == MHD_YES
              ? static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout_ms, LLONG_MAX))
              : -1;
      wake_.Wait(info->epoll_fd, wait_ms);
    }
  }

  // After the event loop: calls still waiting are abandoned, the running one
  // finishes, and every suspended connection is resumed before the daemon,
  // which closes all connections, may stop.
  void FinishCalls() {
    stopping_.store(true);
    // A running call that waits on a peer (a provider host) gives up now
    // instead of at its time-out, so the server stops within moments.
    platform::AbortTransfers();
    workers_.reset();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }

  // ---- libmicrohttpd callbacks, on the polling thread ----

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
    return call->processing ? self->Answer(connection, *call) : self->Hand(connection, call);
  }

  static void OnCompleted(void*, MHD_Connection*, void** request_state,
                          MHD_RequestTerminationCode) {
    delete static_cast<Call*>(*request_state);
    *request_state = nullptr;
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
    auto* call = new Call;
    // The body's room at once: growing it piece by piece would copy a large
    // body about once more and hold the old and the new room together.
    // Pages of the room that no byte reaches are never touched, so a client
    // that declares more than it sends costs address space only.
    call->body.reserve(declared);
    if (origin != nullptr) call->origin = origin;
    *request_state = call;
    return MHD_YES;
  }

  // The complete body goes to a worker; the connection waits, suspended.
  MHD_Result Hand(MHD_Connection* connection, Call* call) {
    call->processing = true;
    MHD_suspend_connection(connection);
    workers_->Post([this, connection, call] {
      if (stopping_.load()) {
        call->abandoned = true;
      } else {
        try {
          call->reply = processor_->Process(call->body);
        } catch (const std::bad_alloc&) {
          call->failed = true;
        }
      }
      call->body = std::string();
      // The call's lines are in the log file before its reply can arrive.
      FlushLog();
      MHD_resume_connection(connection);
      wake_.Wake();
    });
    return MHD_YES;
  }

  // Called again once the worker has resumed the connection.
  MHD_Result Answer(MHD_Connection* connection, Call& call) {
    if (call.abandoned) return MHD_NO;  // closes the connection
    if (call.failed) {
      return Refuse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Out of memory.");
    }
    auto* reply = new std::string(std::move(call.reply));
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
  std::unique_ptr<WorkerPool> workers_;
  MHD_Daemon* daemon_ = nullptr;
  WakeChannel wake_;
  bool loopback_ = false;
  bool parallel_calls_ = false;
  bool stop_signals_installed_ = false;  // by Init, until Serve returns
  std::atomic<bool> initialized_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> reload_requested_{false};  // SIGHUP, until the polling thread sees it
  std::function<void()> reload_handler_;
  std::atomic<bool> stopping_{false};  // calls not yet running are abandoned
};

}  // namespace

IServer* CreateServer() { return new HttpServer(); }

void DestroyServer(IServer* server) { delete server; }
