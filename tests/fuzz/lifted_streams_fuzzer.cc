// Fuzzes the lifting of base64 values out of a request body against the
// parser alone: the same body goes to a processor that lifts every plain
// base64 text (however short) and to one that lifts none, and both hand
// their requests to a method that writes down every member.
//
// What must hold for any body: no crash or memory fault; when the body
// without lifting reaches the method, the body with lifting reaches it
// with the same members (names, kinds, bytes) and gets the same reply;
// when it does not, neither does the other.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "rpc/call_processor.h"

namespace {

// Writes down the members of its last call, one line each.
class RecordingMethod final : public IServerMethod {
 public:
  void Execute(void*, IRPCParams& request, IRPCParams& reply) override {
    record.clear();
    for (const IRPCParams::Member& member : request.members()) {
      record += member.key + (member.named ? "=" : "#") +
                std::to_string(static_cast<int>(member.value.kind())) + ":" +
                std::string(member.value.bytes()) + "\n";
    }
    ++calls;
    reply.AddKeyValueInt("Members", static_cast<std::int32_t>(request.members().size()));
  }
  std::string record;
  int calls = 0;
};

struct Side {
  explicit Side(std::size_t min_lifted_text_bytes) {
    auto owned = std::make_unique<RecordingMethod>();
    method = owned.get();
    methods.emplace("Keep", std::move(owned));
    processor = std::make_unique<CallProcessor>(methods, nullptr, min_lifted_text_bytes);
  }
  MethodTable methods;
  RecordingMethod* method;
  std::unique_ptr<CallProcessor> processor;
};

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Side parser_alone(SIZE_MAX);
  static Side lifting(1);
  const std::string body(reinterpret_cast<const char*>(data), size);
  const int calls_before = parser_alone.method->calls;
  const int lifted_calls_before = lifting.method->calls;
  const std::string reply = parser_alone.processor->Process(body);
  const std::string lifted_reply = lifting.processor->Process(body);
  const bool called = parser_alone.method->calls != calls_before;
  Require(called == (lifting.method->calls != lifted_calls_before));
  if (called) {
    Require(lifting.method->record == parser_alone.method->record);
    Require(lifted_reply == reply);
  }
  return 0;
}
