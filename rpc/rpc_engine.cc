/*
 * Runs the whole life of a server inside one blocking call. RpcServer takes an engine over and
 * enters its InitServer, which configures and fills a new server before binding it, then stays in
 * Serve.
 */
#include "rpc/rpc_engine.h"

#include "util/console.h"
#include "util/logging.h"
#include "util/number_text.h"

TVIRpcEngine::~TVIRpcEngine() = default;

int32_t TVIRpcEngine::InitServer(const std::optional<std::string>& port_text) {
  if (!port_text.has_value()) return kEngineNoPort;
  // Kept for port() alone: the server gets the text itself, so "12abc" leaves 12 here and is still
  // refused by Init.
  port_ = ParseDecimal(*port_text);
  server_.reset(CreateServer());
  // The settings must precede Init, since the server turns them down afterwards.
  if (!listen_address_.empty()) server_->SetListenAddress(listen_address_);
  server_->SetAllowedOrigins(allowed_origins_);
  server_->SetParallelCalls(parallel_calls_);
  server_->SetReloadHandler([this] { Reload(); });
  RegisterRpcMethod(*server_);
  if (!server_->Init(*port_text)) {
    PrintFormat("RPC server init error: port %s", port_text->c_str());
    const std::string reason = "cannot serve on port " + *port_text + ": " + server_->InitError();
    PrintError(reason);
    LogError("%s", reason.c_str());
    return kEngineInitRefused;
  }
  PrintFormat("RPC server init success: port %s", port_text->c_str());
  server_->Serve();
  return kEngineServed;
}

RpcServer::~RpcServer() = default;

int32_t RpcServer::Start(const std::optional<std::string>& port_text,
                         std::unique_ptr<IRpcEngine>& engine) {
  if (!port_text.has_value()) return kEngineNoPort;
  engine_ = std::move(engine);
  return Run(port_text, *engine_);
}

int32_t RpcServer::Run(const std::optional<std::string>& port_text, IRpcEngine& engine) {
  return engine.InitServer(port_text);
}
