// Host header test (see host_header.h).
#include "rpc/host_header.h"

#include "util/number_text.h"
#include "util/text_utils.h"

namespace {

// Empty, or ":" followed by one or more digits.
bool IsPortSuffix(std::string_view suffix) {
  if (suffix.empty()) return true;
  return suffix.front() == ':' && IsDecimalDigits(suffix.substr(1));
}

}  // namespace

bool IsLoopbackHostHeader(std::string_view value) {
  value = TrimBlanks(value);
  // A bracketed address contains colons itself, so it must be handled before the split at the
  // first colon below.
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:9000" close is 4, so three characters from index 1 give "::1" and ":9000" remains
    // as the suffix.
    return value.substr(1, close - 1) == "::1" && IsPortSuffix(value.substr(close + 1));
  }
  const std::size_t colon = value.find(':');
  const std::string_view host = value.substr(0, colon);
  // The suffix keeps its colon, so "localhost:9000:1" leaves ":9000:1", which fails the digit
  // test.
  const std::string_view suffix =
      colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  return (host == "127.0.0.1" || EqualsIgnoringAsciiCase(host, "localhost")) &&
         IsPortSuffix(suffix);
}
