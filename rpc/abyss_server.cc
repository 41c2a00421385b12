// IServer over xmlrpc-c's Abyss HTTP server.
//
// Why Abyss directly and not xmlrpc_c::serverAbyss: the wrapper owns its
// TServer, so nothing of ours could see a request before the XML-RPC handler,
// and its method objects never see the HTTP headers. With our own TServer we
// install xmlrpc-c's XML-RPC handler for /RPC2 (body limits, parsing, faults
// and reply encoding stay xmlrpc-c's) plus one small handler that refuses a
// foreign Host header with HTTP 403 before the body is read. Between the
// handler and xmlrpc-c's parser sits our own call processor, which refuses
// deeply nested XML before xmlrpc-c builds its element tree of it. The
// XML-RPC handler is the C one over a C registry: the C++ glue of this release
// (xmlrpc_c::server_abyss_set_handlers) sends uninitialised bytes in front of
// every reply. All calls reach one default method, which looks the name up in
// our own table, decodes the params on the connection thread, runs Execute on
// the executor thread and encodes the reply back on the connection thread.
#include <xmlrpc-c/abyss.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/server.h>
#include <xmlrpc-c/server_abyss.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/listen_socket.h"
#include "platform/stop_signals.h"
#include "rpc/host_header.h"
#include "rpc/rpc_library.h"
#include "rpc/serial_executor.h"
#include "rpc/xml_nesting.h"
#include "rpc/xmlrpc_codec.h"

namespace {

// Largest request body (XML) accepted; xmlrpc-c's default is 512 KiB.
constexpr std::size_t kMaxRequestBytes = 64u << 20;
// Abyss runs one thread per connection and lets no more than this many in at
// once; its default of 15 makes a 16th keep-alive client wait for seconds.
constexpr unsigned int kMaxConnections = 128;
// Seconds an idle keep-alive connection stays open.
constexpr unsigned int kKeepaliveSeconds = 60;
// Requests on one keep-alive connection before it is closed: no real limit.
constexpr unsigned int kKeepaliveMaxRequests = 1000000000;
// Seconds a started request may take to arrive completely.
constexpr unsigned int kRequestTimeoutSeconds = 15;
// Deepest element nesting let through to xmlrpc-c's parser. xmlrpc-c builds
// and frees the element tree recursively on a connection thread (small
// stack) and checks its own limit of XMLRPC_NESTING_LIMIT_DEFAULT (64) nested
// values only afterwards: a thousand levels crash the process. A request it
// accepts nests 3 elements of envelope (methodCall, params, param), 3 per
// value holding another (value, array, data or value, struct, member) and 2
// for the innermost value and its type: 194 at its limit. The bound counts
// one value level more than the limit and adds 64 elements of margin, so
// every request xmlrpc-c accepts passes, far below what exhausts a stack.
constexpr std::size_t kMaxElementDepth = 3 + 3 * (XMLRPC_NESTING_LIMIT_DEFAULT + 1) + 2 + 64;
constexpr char kRpcPath[] = "/RPC2";
constexpr char kDefaultListenAddress[] = "127.0.0.1";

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

// Abyss's global set-up is counted by the library but not locked.
std::mutex g_abyss_mutex;

bool AbyssAcquire() {
  std::lock_guard<std::mutex> lock(g_abyss_mutex);
  const char* error = nullptr;
  AbyssInit(&error);
  if (error == nullptr) return true;
  std::free(const_cast<char*>(error));
  return false;
}

void AbyssRelease() {
  std::lock_guard<std::mutex> lock(g_abyss_mutex);
  AbyssTerm();
}

class AbyssServer final : public IServer {
 public:
  AbyssServer() : abyss_ready_(AbyssAcquire()) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    registry_ = xmlrpc_registry_new(&env);
    if (!env.fault_occurred) {
      xmlrpc_registry_set_default_method(&env, registry_, &DispatchCall, this);
    }
    registry_ready_ = !env.fault_occurred;
    xmlrpc_env_clean(&env);
  }

  ~AbyssServer() override {
    ReleaseStopSignals();  // when Serve never ran
    if (server_created_) ServerFree(&server_);
    CloseListeningSocket(listen_handle_);
    executor_.reset();
    if (registry_ != nullptr) xmlrpc_registry_free(registry_);
    if (abyss_ready_) AbyssRelease();
  }

  bool Init(std::string_view port_text) override {
    const int port = ParsePort(port_text);
    if (port == 0 || !abyss_ready_ || !registry_ready_ || server_created_) return false;
    try {
      executor_ = std::make_unique<SerialExecutor>();
    } catch (const std::exception&) {
      return false;
    }
    // Process-wide settings that must be in place before the first request.
    xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, kMaxRequestBytes);
    IgnoreBrokenPipe();

    ListeningSocket socket;
    std::string error;  // not passed on: Init reports a boolean only
    if (!OpenListeningSocket(listen_address_, port, kMaxConnections, &socket, &error)) {
      return false;
    }
    // No name, files path or log file: Abyss then writes no log of its own.
    if (!ServerCreateSocket(&server_, nullptr, socket.handle, nullptr, nullptr)) {
      CloseListeningSocket(socket.handle);
      return false;
    }
    // From here on the server is kept, failed or not, until destruction.
    server_created_ = true;
    listen_handle_ = socket.handle;
    loopback_ = socket.loopback;
    ServerSetMaxConn(&server_, kMaxConnections);
    ServerSetMaxConnBacklog(&server_, kMaxConnections);
    ServerSetKeepaliveTimeout(&server_, kKeepaliveSeconds);
    ServerSetKeepaliveMaxConn(&server_, kKeepaliveMaxRequests);
    ServerSetTimeout(&server_, kRequestTimeoutSeconds);
    ServerSetAdvertise(&server_, false);

    xmlrpc_server_abyss_set_handler2(&server_, kRpcPath, &ProcessCall, this,
                                     xmlrpc_registry_max_stackSize(registry_), false);
    // Every other path answers 404.
    xmlrpc_server_abyss_set_default_handler(&server_);
    // Abyss offers a request to the most recently added handler first, so
    // the Host check, added last, sees every request before the XML-RPC one.
    const ServerReqHandler3 host_check = {nullptr, &CheckHost, this, 0};
    abyss_bool added = false;
    ServerAddHandler3(&server_, &host_check, &added);
    if (!added) return false;

    const char* init_error = nullptr;
    ServerInit2(&server_, &init_error);
    if (init_error != nullptr) {
      std::free(const_cast<char*>(init_error));
      return false;
    }
    initialized_.store(true);
    // From here a stop signal is this server's to handle: one that comes
    // before Serve (the engine still prints its start line in between) makes
    // Serve return at once instead of ending the process.
    InstallStopSignals(&StopFromSignal, this);
    stop_signals_installed_ = true;
    return true;
  }

  void Serve() override {
    // ServerRun returns at once when Stop came first: ServerTerminate has
    // already set the flag its loop tests.
    if (initialized_.load() && !stop_requested_.load()) ServerRun(&server_);
    ReleaseStopSignals();
  }

  bool SetBasePath(std::string_view path, bool) override {
    base_path_ = path;
    return true;
  }

  void AddMethod(std::string_view name, std::unique_ptr<IServerMethod> method) override {
    methods_[std::string(name)] = std::move(method);
  }

  bool SetListenAddress(std::string_view address) override {
    if (address.empty() || server_created_) return false;
    listen_address_ = address;
    return true;
  }

  void Stop() override {
    stop_requested_.store(true);
    // ServerTerminate sets a flag and writes to Abyss's wake-up pipe, both
    // safe inside a signal handler.
    if (initialized_.load()) ServerTerminate(&server_);
  }

  const std::string& BasePath() const override { return base_path_; }

 private:
  static void StopFromSignal(void* server) { static_cast<AbyssServer*>(server)->Stop(); }

  void ReleaseStopSignals() {
    if (!stop_signals_installed_) return;
    RestoreStopSignals();
    stop_signals_installed_ = false;
  }

  // The XML of one call, as xmlrpc-c's handler read it from /RPC2. Too deep a
  // nesting is answered with an XML-RPC fault before xmlrpc-c parses it.
  static void ProcessCall(xmlrpc_env* env, void* server, const char* xml, std::size_t length,
                          TSession* session, xmlrpc_mem_block** response) {
    if (XmlNestingWithin(std::string_view(xml, length), kMaxElementDepth)) {
      xmlrpc_registry_process_call2(env, static_cast<AbyssServer*>(server)->registry_, xml, length,
                                    session, response);
      return;
    }
    xmlrpc_env fault;
    xmlrpc_env_init(&fault);
    xmlrpc_env_set_fault(&fault, XMLRPC_LIMIT_EXCEEDED_ERROR,
                         "XML elements nested too deeply (or a document type declaration)");
    *response = XMLRPC_MEMBLOCK_NEW(char, env, 0);
    if (!env->fault_occurred) {
      xmlrpc_serialize_fault(env, *response, &fault);
      if (env->fault_occurred) XMLRPC_MEMBLOCK_FREE(char, *response);
    }
    xmlrpc_env_clean(&fault);
  }

  static void CheckHost(void* server, TSession* session, abyss_bool* handled) {
    *handled = false;
    if (!static_cast<AbyssServer*>(server)->loopback_) return;
    const char* host = RequestHeaderValue(session, "host");
    if (host != nullptr && IsLoopbackHostHeader(host)) return;
    ResponseStatus(session, 403);
    ResponseError2(session, "This server accepts requests for the local host only.");
    *handled = true;
  }

  // The registry's default method: every call that is not one of xmlrpc-c's
  // own system methods. Runs on a connection thread; no exception may pass
  // into xmlrpc-c, every failure becomes a fault for this call.
  static xmlrpc_value* DispatchCall(xmlrpc_env* env, const char* /*call_info*/,
                                    const char* method_name, xmlrpc_value* params, void* server) {
    try {
      return static_cast<AbyssServer*>(server)->Dispatch(method_name, params);
    } catch (const RpcFault& fault) {
      xmlrpc_env_set_fault(env, fault.code, fault.text.c_str());
    } catch (...) {
      const std::string text = std::string("Method ") + method_name + " failed";
      xmlrpc_env_set_fault(env, XMLRPC_INTERNAL_ERROR, text.c_str());
    }
    return nullptr;
  }

  xmlrpc_value* Dispatch(const std::string& name, xmlrpc_value* params) {
    const auto found = methods_.find(name);
    if (found == methods_.end()) {
      throw RpcFault{XMLRPC_NO_SUCH_METHOD_ERROR, "Unknown method: " + name};
    }
    IRPCParams request = DecodeRequest(params);
    IRPCParams reply;
    IServerMethod& method = *found->second;
    auto call = [&] { method.Execute(nullptr, request, reply); };
    executor_->Run(call);
    return EncodeReply(reply);
  }

  const bool abyss_ready_;
  xmlrpc_registry* registry_ = nullptr;
  bool registry_ready_ = false;
  std::map<std::string, std::unique_ptr<IServerMethod>> methods_;
  std::unique_ptr<SerialExecutor> executor_;
  std::string listen_address_ = kDefaultListenAddress;
  std::string base_path_;
  TServer server_{};
  bool server_created_ = false;
  int listen_handle_ = -1;
  bool loopback_ = false;
  bool stop_signals_installed_ = false;  // by Init, until Serve returns
  std::atomic<bool> initialized_{false};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace

IServer* CreateServer() { return new AbyssServer(); }

void DestroyServer(IServer* server) { delete server; }
