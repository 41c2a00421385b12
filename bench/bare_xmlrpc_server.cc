// The benchmark's baseline: a bare XML-RPC server on xmlrpc-c's Abyss with
// the settings the product's RPC layer uses (connections, keep-alive, request
// timeout, size limit, no signal ownership, SIGPIPE ignored) and one no-op
// method behind one mutex, so that calls never overlap, as in the product.
//
// Usage: bare_xmlrpc_server PORT METHOD_NAME
// Listens on 127.0.0.1:PORT, prints "serving" when ready, runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <xmlrpc-c/base.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>

namespace {

// The same figures as the product's RPC layer.
constexpr std::size_t kMaxRequestBytes = 64u << 20;
constexpr unsigned int kMaxConnections = 128;
constexpr unsigned int kKeepaliveSeconds = 60;
constexpr unsigned int kKeepaliveMaxRequests = 1000000000;
constexpr unsigned int kRequestTimeoutSeconds = 15;

class NoOpMethod : public xmlrpc_c::method {
 public:
  void execute(const xmlrpc_c::paramList&, xmlrpc_c::value* result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *result = xmlrpc_c::value_int(0);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT METHOD_NAME\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, kMaxRequestBytes);

  xmlrpc_c::registry registry;
  registry.addMethod(argv[2], xmlrpc_c::methodPtr(new NoOpMethod));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  xmlrpc_c::serverAbyss server(xmlrpc_c::serverAbyss::constrOpt()
                                   .registryP(&registry)
                                   .sockAddrP(reinterpret_cast<const sockaddr*>(&address))
                                   .sockAddrLen(sizeof address)
                                   .maxConn(kMaxConnections)
                                   .maxConnBacklog(kMaxConnections)
                                   .keepaliveTimeout(kKeepaliveSeconds)
                                   .keepaliveMaxConn(kKeepaliveMaxRequests)
                                   .timeout(kRequestTimeoutSeconds)
                                   .dontAdvertise(true)
                                   .serverOwnsSignals(false));
  std::printf("serving\n");
  std::fflush(stdout);
  server.run();
  return 0;
}
