// One request body to one reply body (see call_processor.h). The registry is
// xmlrpc-c's C one with a single default method that looks the name up in our
// own table, and a check ahead of every method that keeps xmlrpc-c's own
// methods out; the C++ glue of this xmlrpc-c release adds nothing we need.
#include "rpc/call_processor.h"

#include <new>

#include "rpc/lifted_streams.h"
#include "rpc/server_settings.h"
#include "rpc/xml_bounds.h"
#include "rpc/xml_encoding.h"
#include "rpc/xmlrpc_codec.h"
#include "util/text_utils.h"

namespace {

// Deepest element nesting let through to xmlrpc-c's parser. It builds and
// frees the element tree recursively and checks its own limit of
// XMLRPC_NESTING_LIMIT_DEFAULT (64) nested values only afterwards: a
// thousand levels on a small stack crash the process, and a big stack only
// moves the point. A request it accepts nests 3 elements of envelope
// (methodCall, params, param), 3 per value holding another (value, array,
// data or value, struct, member) and 2 for the innermost value and its type:
// 194 at its limit. The bound counts one value level more than the limit and
// adds 64 elements of margin, so every request xmlrpc-c accepts passes, far
// below what exhausts a stack.
constexpr std::size_t kMaxElementDepth = 3 + 3 * (XMLRPC_NESTING_LIMIT_DEFAULT + 1) + 2 + 64;

std::string FaultReply(int code, const char* text) {
  XmlrpcEnv fault;
  xmlrpc_env_set_fault(fault.get(), code, text);
  XmlrpcEnv env;
  xmlrpc_mem_block* reply = XMLRPC_MEMBLOCK_NEW(char, env.get(), 0);
  if (env.failed()) throw std::bad_alloc();
  xmlrpc_serialize_fault(env.get(), reply, fault.get());
  if (env.failed()) {
    XMLRPC_MEMBLOCK_FREE(char, reply);
    throw std::bad_alloc();
  }
  return TakeBlock(reply);
}

// The fault for a body that must not reach the parser; empty when it may.
std::string Refusal(std::string_view body) {
  if (!IsUtf8Xml(body)) {
    return FaultReply(XMLRPC_PARSE_ERROR,
                      "Request XML must be UTF-8 (no other encoding declared, no UTF-16 or "
                      "UTF-32 byte-order mark, no zero byte)");
  }
  switch (CheckXmlBounds(
      body, {kMaxElementDepth, CallProcessor::kMaxItems, CallProcessor::kMaxNameBytes})) {
    case XmlBoundsVerdict::kWithin:
      return {};
    case XmlBoundsVerdict::kTooManyItems:
      return FaultReply(XMLRPC_LIMIT_EXCEEDED_ERROR,
                        "Request holds too many struct members and array elements");
    case XmlBoundsVerdict::kNameTooLong:
      return FaultReply(XMLRPC_LIMIT_EXCEEDED_ERROR, "Struct member name too long");
    case XmlBoundsVerdict::kTooDeep:
    case XmlBoundsVerdict::kDocumentType:
      break;
  }
  return FaultReply(XMLRPC_LIMIT_EXCEEDED_ERROR,
                    "XML elements nested too deeply (or a document type declaration)");
}

}  // namespace

CallProcessor::CallProcessor(const MethodTable& methods, CallExecutor* executor,
                             std::size_t min_lifted_text_bytes)
    : methods_(methods), executor_(executor), min_lifted_text_bytes_(min_lifted_text_bytes) {
  XmlrpcEnv env;
  registry_ = xmlrpc_registry_new(env.get());
  if (!env.failed()) xmlrpc_registry_set_preinvoke_method(env.get(), registry_, &Admit, this);
  if (!env.failed()) xmlrpc_registry_set_default_method(env.get(), registry_, &DispatchCall, this);
  if (env.failed()) {
    if (registry_ != nullptr) xmlrpc_registry_free(registry_);
    throw std::bad_alloc();
  }
  xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, kMaxRequestBytes);
}

CallProcessor::~CallProcessor() { xmlrpc_registry_free(registry_); }

std::string CallProcessor::Process(std::string body,
                                   std::optional<std::uint32_t> caller_user) const {
  std::string refusal = Refusal(body);
  if (!refusal.empty()) return refusal;
  LiftedStreams lifted;
  const std::size_t xml_offset =
      static_cast<std::size_t>(WithoutUtf8Mark(body).data() - body.data());
  body = lifted.Lift(std::move(body), xml_offset, min_lifted_text_bytes_);
  const std::string_view xml = WithoutUtf8Mark(body);
  XmlrpcEnv env;
  xmlrpc_mem_block* reply = nullptr;
  // Parse errors, unknown methods and failed calls come back as fault
  // replies; env reports only what kept xmlrpc-c from writing any reply.
  CallInfo info{lifted, caller_user};
  // The reply is made once Process returns (the return value is built first).
  struct TurnRelease {
    const CallInfo& info;
    std::counting_semaphore<kRepliesInMaking>& turns;
    ~TurnRelease() {
      if (info.holds_turn) turns.release();
    }
  } turn_release{info, reply_turns_};
  xmlrpc_registry_process_call2(env.get(), registry_, xml.data(), xml.size(), &info, &reply);
  if (env.failed()) return FaultReply(env.get()->fault_code, env.get()->fault_string);
  return TakeBlock(reply);
}

// xmlrpc-c asks this before every method, its own system methods
// (system.multicall, system.shutdown, ...) included, which it would
// otherwise serve ahead of the default method: a name outside the table ends
// the call with the unknown-method fault. A name may be as long as the body,
// and the fault quotes it escaped (a '>' becomes "&gt;"), so only its first
// bytes are quoted.
void CallProcessor::Admit(xmlrpc_env* env, const char* method_name, xmlrpc_value*, void* self) {
  const auto& processor = *static_cast<const CallProcessor*>(self);
  if (processor.methods_.count(std::string_view(method_name)) != 0) return;
  try {
    const std::string text = "Unknown method: " + ShortenText(method_name, kQuotedNameBytes);
    xmlrpc_env_set_fault(env, XMLRPC_NO_SUCH_METHOD_ERROR, text.c_str());
  } catch (...) {
    xmlrpc_env_set_fault(env, XMLRPC_NO_SUCH_METHOD_ERROR, "Unknown method");
  }
}

// The registry's default method: every call Admit let through. No exception
// may pass into xmlrpc-c: every failure becomes a fault for this call.
xmlrpc_value* CallProcessor::DispatchCall(xmlrpc_env* env, const char* call_info,
                                          const char* method_name, xmlrpc_value* params,
                                          void* self) {
  try {
    // xmlrpc-c passes Process's CallInfo through, typed as text.
    auto& info = *reinterpret_cast<CallInfo*>(const_cast<char*>(call_info));
    return static_cast<const CallProcessor*>(self)->Dispatch(method_name, params, info);
  } catch (const RpcFault& fault) {
    xmlrpc_env_set_fault(env, fault.code, fault.text.c_str());
  } catch (...) {
    const std::string text = std::string("Method ") + method_name + " failed";
    xmlrpc_env_set_fault(env, XMLRPC_INTERNAL_ERROR, text.c_str());
  }
  return nullptr;
}

xmlrpc_value* CallProcessor::Dispatch(const char* method_name, xmlrpc_value* params,
                                      CallInfo& info) const {
  // Admit let only names of the table through.
  IServerMethod& method = *methods_.find(std::string_view(method_name))->second;
  IRPCParams request = DecodeRequest(params, info.lifted);
  request.set_caller_user(info.caller_user);
  IRPCParams reply;
  auto call = [&] { method.Execute(nullptr, request, reply); };
  if (executor_ != nullptr) {
    if (!info.holds_turn) {
      reply_turns_.acquire();
      info.holds_turn = true;
    }
    executor_->Run(call);
  } else {
    call();
  }
  return EncodeReply(reply);
}
