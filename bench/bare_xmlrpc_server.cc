// The benchmark's baseline: a bare XML-RPC server on xmlrpc-c's Abyss with
// the product's request size limit and connection timeout
// (rpc/server_settings.h), no signal ownership and SIGPIPE ignored, with two
// methods, each behind a mutex of its own so that its calls never overlap:
// a no-op, and one that answers the length of the bytes in its struct's
// DigestData member, so that a large request costs what the XML-RPC layer
// alone makes it cost.
//
// Usage: bare_xmlrpc_server PORT NO_OP_METHOD DIGEST_LENGTH_METHOD
// Listens on 127.0.0.1:PORT, prints "serving" when ready, runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <xmlrpc-c/base.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>

#include "rpc/server_settings.h"

namespace {

// Abyss's own settings; the product's HTTP server works otherwise (its
// connection limit follows the open-file limit, idle connections close after
// kConnectionTimeoutSeconds, and a connection may carry any number of calls).
// Abyss runs one thread per connection and lets no more than this many in at
// once; its default of 15 makes a 16th keep-alive client wait for seconds.
constexpr unsigned int kMaxConnections = 128;
// Seconds an idle keep-alive connection stays open; under load no connection
// idles.
constexpr unsigned int kKeepaliveSeconds = 60;
// Requests on one keep-alive connection before it is closed: no real limit.
constexpr unsigned int kKeepaliveMaxRequests = 1000000000;

class NoOpMethod : public xmlrpc_c::method {
 public:
  void execute(const xmlrpc_c::paramList&, xmlrpc_c::value* result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *result = xmlrpc_c::value_int(0);
  }

 private:
  std::mutex mutex_;
};

class DigestLengthMethod : public xmlrpc_c::method {
 public:
  void execute(const xmlrpc_c::paramList& params, xmlrpc_c::value* result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The struct's members are handles and length() reads the size where
    // the bytes lie: nothing of the payload is copied.
    const xmlrpc_c::cstruct members = params.getStruct(0);
    const auto data = members.find("DigestData");
    if (data == members.end()) throw xmlrpc_c::fault("no DigestData");
    *result =
        xmlrpc_c::value_int(static_cast<int>(xmlrpc_c::value_bytestring(data->second).length()));
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT NO_OP_METHOD DIGEST_LENGTH_METHOD\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, kMaxRequestBytes);

  xmlrpc_c::registry registry;
  registry.addMethod(argv[2], xmlrpc_c::methodPtr(new NoOpMethod));
  registry.addMethod(argv[3], xmlrpc_c::methodPtr(new DigestLengthMethod));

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
                                   .timeout(kConnectionTimeoutSeconds)
                                   .dontAdvertise(true)
                                   .serverOwnsSignals(false));
  std::printf("serving\n");
  std::fflush(stdout);
  server.run();
  return 0;
}
