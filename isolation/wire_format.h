// The private protocol between the server and a provider host. Both ends are
// built together and run on the same machine, so values travel in the
// machine's own byte order.
//
// The connection carries frames: a 16-byte header (FrameHeader) and a payload
// of `length` bytes. The server sends one request frame and then reads log
// frames until the reply frame; the host sends its adapter's log lines as
// they happen, so they reach the server's log in order and before the reply.
//
// Payload values: fixed-size integers and bools as they lie in memory; bytes
// as a 64-bit length and the bytes; lists as a 32-bit count and the items;
// records field by field (isolation/wire_values.h).
#pragma once

#include <cstdint>

#include "adapters/adapter_operations.h"

enum class FrameKind : uint32_t {
  kRequest = 1,  // server to host: `code` is the Operation
  kReply = 2,    // host to server: `code` is the Operation answered
  kLog = 3,      // host to server: `code` is the level, the payload the text
};

struct FrameHeader {
  FrameKind kind;
  uint32_t code;
  uint64_t length;
};
static_assert(sizeof(FrameHeader) == 16);

// No payload is larger: two inputs of the largest output a provider may
// report (256 MiB, library/provider_call.h) and room for the rest.
constexpr uint64_t kMaxFramePayload = (uint64_t{512} << 20) + (uint64_t{1} << 20);

// The adapter operations the host serves beside those of the operation list.
// clang-format off
#define REMOTE_EXTRA_OPERATIONS(X)                                                                 \
  X(bool, HasFunc, (const std::string& name), (name))                                              \
  X(bool, CheckFunctions, (int index), (index))
// clang-format on

// Every operation a request can name: loading the provider first, then the
// adapter operations in list order.
enum class Operation : uint32_t {
  kLoad,
#define TVR_OPERATION_ENUMERATOR(result, name, parameters, arguments) name,
  CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_OPERATION_ENUMERATOR)
  CRF_OES_PLUGIN_OPERATIONS(TVR_OPERATION_ENUMERATOR)
  REMOTE_EXTRA_OPERATIONS(TVR_OPERATION_ENUMERATOR)
#undef TVR_OPERATION_ENUMERATOR
  kCount
};

// "GetSealList", ...; "Load" for kLoad; "" for a number that names none.
const char* OperationName(uint32_t operation);
