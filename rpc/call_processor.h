// The XML-RPC work on one request body, apart from HTTP: the checks that keep
// hostile XML away from xmlrpc-c's parser (encoding, element nesting, member
// and element counts), parsing and decoding, the method call, and encoding
// the reply. The HTTP server feeds it complete bodies; a fuzzer can drive
// exactly the same path.
//
// Only the methods of the table are served: xmlrpc-c's own system methods
// (system.multicall, system.shutdown, system.listMethods and the like) answer
// as any unknown name does, so one request is always one call.
//
// Refusals and failures are XML-RPC faults in the reply: -503 (parse error)
// for malformed XML or a body that is not UTF-8, -509 (limit exceeded) for
// too deep a nesting, a document type declaration, too many struct members
// and array elements or too long a member name, -506 for an unknown method
// (quoting at most kQuotedNameBytes of its name, then "..."), -500 for an
// exception out of Execute.
//
// Threads: Process may run on any number of threads at once, each with a
// large stack (xmlrpc-c's parser recurses through the element tree). Execute
// runs on the executor thread when an executor is given (one call at a
// time), else on the caller's.
#pragma once

#include <xmlrpc-c/server.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "rpc/call_executor.h"
#include "rpc/rpc_library.h"

class LiftedStreams;

// The methods a server serves, by name (case counts).
using MethodTable = std::map<std::string, std::unique_ptr<IServerMethod>, std::less<>>;

class CallProcessor {
 public:
  // Most struct members plus array elements one request may hold, and the
  // longest struct member name. xmlrpc-c adds each struct member after a
  // linear search of the members before it, comparing names whose hashes
  // match (and a client can make them all match). At these bounds one struct
  // decodes in a quarter of a second even then (on a 2-core development
  // machine; 0.03 s without matching hashes), where a 64 MiB body of members
  // would take minutes. Calls need a handful of short members.
  static constexpr std::size_t kMaxItems = 5000;
  static constexpr std::size_t kMaxNameBytes = 256;
  // Shorter base64 texts stay in the body: lifting them would save little.
  static constexpr std::size_t kDefaultMinLiftedTextBytes = 64 << 10;
  // The most bytes of an unknown method's name its fault quotes.
  static constexpr std::size_t kQuotedNameBytes = 64;

  // Reads `methods` and uses `executor` (null: none) on every call: both
  // must outlive the processor and stay unchanged while a call runs. Plain
  // base64 texts of `min_lifted_text_bytes` or more are lifted out of the
  // body before parsing (rpc/lifted_streams.h). Sets
  // xmlrpc-c's process-wide XML size limit to kMaxRequestBytes (rpc/server_settings.h). Throws
  // std::bad_alloc when xmlrpc-c cannot set up.
  CallProcessor(const MethodTable& methods, CallExecutor* executor,
                std::size_t min_lifted_text_bytes = kDefaultMinLiftedTextBytes);
  ~CallProcessor();
  CallProcessor(const CallProcessor&) = delete;
  CallProcessor& operator=(const CallProcessor&) = delete;

  // The reply body (a result or a fault) to one request body, sent by the
  // program of `caller_user` (see IRPCParams::caller_user). Large base64
  // values leave the body before it is parsed (rpc/lifted_streams.h), and
  // the body is freed then. Throws only std::bad_alloc, when not even a
  // fault can be encoded.
  std::string Process(std::string body,
                      std::optional<std::uint32_t> caller_user = std::nullopt) const;

 private:
  static void Admit(xmlrpc_env* env, const char* method_name, xmlrpc_value* params, void* self);
  static xmlrpc_value* DispatchCall(xmlrpc_env* env, const char* call_info, const char* method_name,
                                    xmlrpc_value* params, void* self);
  // What Process hands through xmlrpc-c to its method.
  struct CallInfo {
    const LiftedStreams& lifted;
    std::optional<std::uint32_t> caller_user;
    bool holds_turn = false;  // one of reply_turns_, until Process returns
  };
  xmlrpc_value* Dispatch(const char* method_name, xmlrpc_value* params, CallInfo& info) const;

  // Calls that the executor has begun and whose replies are not yet made,
  // at most. The executor would otherwise run ahead of the threads that
  // encode its replies, each holding a reply meanwhile: on two cores, 500
  // calls of 4 MiB replies held 577 MB before the HTTP server counted any.
  static constexpr std::ptrdiff_t kRepliesInMaking = 4;
  mutable std::counting_semaphore<kRepliesInMaking> reply_turns_{kRepliesInMaking};

  const MethodTable& methods_;
  CallExecutor* const executor_;
  const std::size_t min_lifted_text_bytes_;
  xmlrpc_registry* registry_ = nullptr;
};
