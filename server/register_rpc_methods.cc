// The method table: one method object per entry of handlers/rpc_methods.def,
// registered in the list's order. The list is the only place the names are
// written, so registration and the handlers cannot drift apart.
#include <memory>

#include "handlers/handlers.h"
#include "server/oes_xmlrpc_engine.h"
#include "util/console.h"

void OES_XmlRpcEngine::RegisterRpcMethod(IServer& server) {
  // Q4RMem<name> forwards a call to Handle<name> with the engine's registry,
  // which outlives serving. The handler of
  // ShutDownServer does nothing, so its object leaves the reply empty and the
  // server serving.
#define RPC_METHOD(name)                                                   \
  class Q4RMem##name final : public IServerMethod {                        \
   public:                                                                 \
    explicit Q4RMem##name(SignWrapper* registry) : registry_(registry) {}  \
    void Execute(void*, IRPCParams& request, IRPCParams& reply) override { \
      Handle##name(registry_, request, reply);                             \
    }                                                                      \
                                                                           \
   private:                                                                \
    SignWrapper* const registry_; /* the engine's; not owned */            \
  };                                                                       \
  PrintFormat("register method:%s\n", #name);                              \
  server.AddMethod(#name, std::make_unique<Q4RMem##name>(registry_.get()));
#include "handlers/rpc_methods.def"
#undef RPC_METHOD

  server.SetBasePath(cur_path_, true);
}
