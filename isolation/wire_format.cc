/*
 * Looks up operation names in a table expanded from the same macro lists, in the same order, as
 * Operation.
 */
#include "isolation/wire_format.h"

#include <cstddef>
#include <iterator>

const char* OperationName(uint32_t operation) {
  static constexpr const char* kNames[] = {
      "Load",
#define TVR_OPERATION_NAME(result, name, parameters, arguments) #name,
      CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_OPERATION_NAME)
      CRF_OES_PLUGIN_OPERATIONS(TVR_OPERATION_NAME)
      REMOTE_EXTRA_OPERATIONS(TVR_OPERATION_NAME)
#undef TVR_OPERATION_NAME
  };
  // Stops the build when a list is added to only one side.
  static_assert(std::size(kNames) == static_cast<size_t>(Operation::kCount));
  return operation < std::size(kNames) ? kNames[operation] : "";
}
