// The RPC method handlers: one per method of rpc_methods.def. A handler reads
// the request's members, finds the adapter named by OESName in the registry
// its method object hands it (null: a server without providers), calls one
// adapter operation and writes the outcome into the reply. Handlers keep no
// state and may run side by side; how they share the registry:
// registry/sign_wrapper.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "rpc/rpc_library.h"

// Process-wide switch read at start-up and again on SIGHUP (on another thread
// than the handlers, hence atomic): not 0 turns on the UTF-8 test of
// provider texts that the handlers send in lists and plugin names.
extern std::atomic<int32_t> CheckUTF8;

class SignWrapper;

// The shape of every handler.
using RpcHandler = void (*)(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply);

#define RPC_METHOD(name) \
  void Handle##name(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply);
#include "handlers/rpc_methods.def"
#undef RPC_METHOD
