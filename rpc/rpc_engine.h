// The engine classes between the process entry and the RPC library.
//
// IRpcEngine is what the process entry starts; TVIRpcEngine owns the RPC
// library's IServer and drives its start (create, register the methods, bind
// the port, serve); RpcServer owns one engine and starts it on a port. The
// program's own engine, OES_XmlRpcEngine, is in server/oes_xmlrpc_engine.h.
//
// Threads: everything here runs on the thread of the process entry, which
// stays inside InitServer while the server serves. Method calls arrive on
// the RPC library's threads: one at a time on its executor thread, or side
// by side on the threads of their connections when the engine asked for
// parallel calls (SetParallelCalls).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/rpc_library.h"

// Status codes of InitServer and RpcServer::Start.
constexpr int32_t kEngineServed = 0;           // initialised, and serving has ended
constexpr int32_t kEngineNoPort = 32769;       // 0x8001: no port text at all
constexpr int32_t kEngineInitRefused = 32773;  // 0x8005: the RPC library refused the port

// The abstract engine. A port text that is absent (std::nullopt) differs from
// an empty one: only the absent one is refused before anything is created.
class IRpcEngine {
 public:
  virtual ~IRpcEngine() = default;
  // Brings the server up on the port and serves; returns a status above.
  virtual int32_t InitServer(const std::optional<std::string>& port_text) = 0;
};

// Owns the RPC library's server from InitServer on and destroys it with
// DestroyServer when the engine is destroyed.
class TVIRpcEngine : public IRpcEngine {
 public:
  ~TVIRpcEngine() override;

  // Absent port text: kEngineNoPort, nothing created. Otherwise creates the
  // server, lets RegisterRpcMethod fill it and binds the port: on success
  // prints "RPC server init success: port <text>" (no line break), serves
  // until the server stops and returns kEngineServed; on failure prints
  // "RPC server init error: port <text>" (no line break), writes
  // "cannot serve on port <text>: <reason>" to standard error and to the log
  // at ERROR, and returns kEngineInitRefused, keeping the server until the engine is destroyed.
  // Meant to be called once per engine.
  int32_t InitServer(const std::optional<std::string>& port_text) override;

  // Decimal conversion of the port text made by InitServer; 0 until then.
  int32_t port() const { return port_; }

 protected:
  TVIRpcEngine() = default;

  // Publishes the engine's methods on the freshly created server, before it
  // binds its port.
  virtual void RegisterRpcMethod(IServer& server) = 0;

  // Asked for by SIGHUP while the server serves; runs on the server's polling
  // thread (see IServer::SetReloadHandler), so it must be quick and must
  // not block on a method call.
  virtual void Reload() = 0;

  // The address the server will listen on instead of its loopback default.
  // Takes effect in InitServer; an empty text keeps the default.
  void SetListenAddress(std::string address) { listen_address_ = std::move(address); }
  // The origins whose web pages may call the server (none by default).
  // Takes effect in InitServer.
  void SetAllowedOrigins(std::vector<std::string> origins) {
    allowed_origins_ = std::move(origins);
  }
  // Whether method calls may run side by side (IServer::SetParallelCalls);
  // one at a time by default. Takes effect in InitServer.
  void SetParallelCalls(bool parallel) { parallel_calls_ = parallel; }
  bool parallel_calls() const { return parallel_calls_; }

 private:
  struct ServerDeleter {
    void operator()(IServer* server) const { DestroyServer(server); }
  };

  int32_t port_ = 0;
  std::unique_ptr<IServer, ServerDeleter> server_;
  std::string listen_address_;
  std::vector<std::string> allowed_origins_;
  bool parallel_calls_ = false;
};

// Owns one engine and starts it on a port.
class RpcServer {
 public:
  RpcServer() = default;
  // Destroys the engine it holds, if any.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Absent port text: returns kEngineNoPort and leaves `engine` with the
  // caller. Otherwise destroys the engine held so far, takes `engine` over
  // (the caller's pointer is then null) and returns Run(port_text, engine),
  // which comes back only when serving has ended or the start failed.
  int32_t Start(const std::optional<std::string>& port_text, std::unique_ptr<IRpcEngine>& engine);

 protected:
  // Returns engine.InitServer(port_text).
  virtual int32_t Run(const std::optional<std::string>& port_text, IRpcEngine& engine);

 private:
  std::unique_ptr<IRpcEngine> engine_;
};
