// The RPC method handlers: one per method of rpc_methods.def. A handler reads
// the request's members, finds the adapter named by OESName in the process-wide
// registry, calls one adapter operation and writes the outcome into the reply.
// Handlers keep no state. They may run side by side: a handler holds the
// adapter it calls, and the registry shared, until it returns; one that may
// change the registry holds it alone (registry/plugin_lease.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "rpc/rpc_library.h"

// Process-wide switch read at start-up and again on SIGHUP (on another thread
// than the handlers, hence atomic): not 0 turns on the UTF-8 test of
// provider texts that the handlers send in lists and plugin names.
extern std::atomic<int32_t> CheckUTF8;

#define RPC_METHOD(name) void Handle##name(const IRPCParams& request, IRPCParams& reply);
#include "handlers/rpc_methods.def"
#undef RPC_METHOD
