// The private protocol between the server and a provider host. Both ends are
// built together and run on the same machine, so values travel in the
// machine's own byte order.
//
// The connection carries frames: a 24-byte header (FrameHeader) and a payload
// of `length` bytes. Several calls may be in flight at once: each request
// carries a call number of the server's choosing, and the host's reply and
// the log frames of that call carry it back. The host sends a call's log
// lines ahead of its reply, so the server writes them in order and before it
// hands the reply over; lines logged outside any call (while the provider
// unloads) carry kNoCall.
//
// An adapter operation's request payload starts with its error question
// (adapters/error_question.h): a bool, and when true the function name and
// session number that a GetErrMessage after a failing code would ask; its
// reply's payload ends with the answer: a bool, and when true the text (the
// host asked GetErrMessage right after the operation returned a failing
// code). The kLoad request and reply carry neither.
//
// Payload values: fixed-size integers and bools as they lie in memory; bytes
// as a 64-bit length and the bytes; lists as a 32-bit count and the items;
// records field by field (isolation/wire_values.h).
#pragma once

#include <oes/oes_common.h>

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
  uint64_t call;  // the call a request, reply or log frame belongs to
  uint64_t length;
};
static_assert(sizeof(FrameHeader) == 24);

// The call number of log lines written outside any call. Calls count from 1.
constexpr uint64_t kNoCall = 0;

// The largest payload of each kind of frame. A header that announces more
// breaks the protocol and is refused before anything is allocated for it, so
// a host whose memory is damaged (or hostile) cannot make the server grow.
// Requests: two inputs of the largest output a provider may report (256 MiB,
// kMaxOutputLength) and room for the rest.
constexpr uint64_t kMaxRequestPayload = (uint64_t{512} << 20) + (uint64_t{1} << 20);
// Replies: the largest output and room for the rest. A reply whose outputs
// together pass this is refused as well.
constexpr uint64_t kMaxReplyPayload = uint64_t{kMaxOutputLength} + (uint64_t{1} << 20);
// Log frames: one text of at most kMaxLogText bytes; the host cuts a longer
// line to that.
constexpr uint64_t kMaxLogText = 64 * 1024;
constexpr uint64_t kMaxLogPayload = sizeof(uint64_t) + kMaxLogText;
// The bound of `kind`'s payload; 0 for a number that names no kind.
uint64_t MaxPayload(FrameKind kind);

// The adapter operations the host serves beside those of the operation list.
// clang-format off
#define REMOTE_EXTRA_OPERATIONS(X)                                                                 \
  X(bool, HasFunc, (const std::string& name), (name))                                              \
  X(bool, CheckFunctions, (int index), (index))
// clang-format on

// Every operation a request can name: loading the provider first, then the
// adapter operations in list order.
// clang-format off
enum class Operation : uint32_t {
  kLoad,
#define TVR_OPERATION_ENUMERATOR(result, name, parameters, arguments) name,
  CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_OPERATION_ENUMERATOR)
  CRF_OES_PLUGIN_OPERATIONS(TVR_OPERATION_ENUMERATOR)
  REMOTE_EXTRA_OPERATIONS(TVR_OPERATION_ENUMERATOR)
#undef TVR_OPERATION_ENUMERATOR
  kCount
};
// clang-format on

// "GetSealList", ...; "Load" for kLoad; "" for a number that names none.
const char* OperationName(uint32_t operation);
