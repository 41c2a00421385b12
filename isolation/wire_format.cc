#include "isolation/wire_format.h"

#include <cstddef>
#include <iterator>

const char* OperationName(uint32_t operation) {
  // clang-format off
  static constexpr const char* kNames[] = {
      "Load",
#define TVR_OPERATION_NAME(result, name, parameters, arguments) #name,
      CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_OPERATION_NAME)
      CRF_OES_PLUGIN_OPERATIONS(TVR_OPERATION_NAME)
      REMOTE_EXTRA_OPERATIONS(TVR_OPERATION_NAME)
#undef TVR_OPERATION_NAME
  };
  // clang-format on
  static_assert(std::size(kNames) == static_cast<size_t>(Operation::kCount));
  return operation < std::size(kNames) ? kNames[operation] : "";
}

uint64_t MaxPayload(FrameKind kind) {
  switch (kind) {
    case FrameKind::kRequest:
      return kMaxRequestPayload;
    case FrameKind::kReply:
      return kMaxReplyPayload;
    case FrameKind::kLog:
      return kMaxLogPayload;
  }
  return 0;
}
