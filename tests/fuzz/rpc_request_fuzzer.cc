// Fuzzes the path of a request body through the server: the encoding,
// nesting and size checks, xmlrpc-c's parser, decoding into request members,
// dispatch to the real handlers, and encoding of the reply. The handlers reach
// fake providers in a registry of the fuzzer's own ("Demo", a second
// generation-2 one, and "Default"), whose outputs hold zero bytes and invalid
// UTF-8, so replies take every encoding path.
//
// StartOESPlugin is left out of the table: it names a library file for the
// next refresh to load, and loading whatever system library the fuzzer
// names would test those libraries, not this server.
//
// What must hold for any body: no crash or memory fault, and a reply that is
// an XML-RPC response (a result or a fault).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "handlers/handlers.h"
#include "registry/sign_wrapper.h"
#include "rpc/call_processor.h"
#include "tests/fake_plugin.h"
#include "util/logging.h"

namespace {

std::unique_ptr<SignWrapper> g_registry;

// Hands the handler the registry of the input being run.
class HandlerMethod final : public IServerMethod {
 public:
  explicit HandlerMethod(RpcHandler handler) : handler_(handler) {}
  void Execute(void*, IRPCParams& request, IRPCParams& reply) override {
    handler_(g_registry.get(), request, reply);
  }

 private:
  RpcHandler handler_;
};

MethodTable MakeMethodTable() {
  MethodTable methods;
#define RPC_METHOD(name) methods.emplace(#name, std::make_unique<HandlerMethod>(&Handle##name));
#include "handlers/rpc_methods.def"
#undef RPC_METHOD
  methods.erase("StartOESPlugin");
  return methods;
}

std::unique_ptr<FakePlugin> MakeFake(const std::string& name, int32_t generation) {
  auto fake = std::make_unique<FakePlugin>(name, generation);
  fake->SetTexts("Company\xff", "2.0", "");
  fake->status["Sign"] = 7;
  fake->status["GetSealList"] = 512;
  fake->exports = {"OESV4_Sign", "OES_GetSeal"};
  FakePlugin::Outputs& out = fake->out;
  out.session = 12;
  out.digest = std::string("\0digest\xfe", 8);
  out.image = "\x89PNG\r\n\x1a\n";
  out.image_type = "png";
  out.width = 40;
  out.height = 30;
  out.seals = {"seal-1", "\x80", std::string("a\0b", 3), "\xf0\x9f\x98\x80"};
  out.certs = {"cert-1"};
  out.signature = std::string(300, '\0');
  out.date_time = "2026/12/16 10:00:00";
  out.sign_method = "SM2\x01";
  out.error_message = "bad\nthing";
  out.param_names = std::string("a\0b\0", 4);
  return fake;
}

char g_log_folder[] = "/tmp/tvr-fuzz-log-XXXXXX";
const CallProcessor* g_processor = nullptr;

// A fresh registry for every input, so one input's CloseOESPlugin or the
// fakes' call records do not carry over to the next.
void ResetRegistry() {
  g_registry.reset();
  g_registry = std::make_unique<SignWrapper>();
  g_registry->SetScanEnabled(false);
  g_registry->EnterPlugin(MakeFake("Demo", 4));
  g_registry->EnterPlugin(MakeFake("Second", 2));
}

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Handlers print progress lines; the fuzzer's own report goes to stderr.
  const int null_output = open("/dev/null", O_WRONLY);
  if (null_output >= 0) dup2(null_output, STDOUT_FILENO);
  // The log takes every line a request causes (escaping included) in a
  // private scratch folder, removed when the run ends.
  if (mkdtemp(g_log_folder) != nullptr) {
    SetupLogging(std::string(g_log_folder) + "/fuzz.log");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_log_folder, ignored);
    });
  }
  setLogLevel("DEBUG");
  CheckUTF8 = 1;
  static const MethodTable methods = MakeMethodTable();
  static const CallProcessor processor(methods, nullptr);
  g_processor = &processor;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetRegistry();
  const std::string reply =
      g_processor->Process(std::string(reinterpret_cast<const char*>(data), size));
  Require(reply.find("<methodResponse>") != std::string::npos);
  return 0;
}
