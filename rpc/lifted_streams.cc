// Large base64 values out of a request body (see lifted_streams.h).
#include "rpc/lifted_streams.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>

#include "rpc/xml_markup.h"
#include "rpc/xmlrpc_codec.h"

namespace {

constexpr std::size_t kSecretBytes = 16;
constexpr std::size_t kMarkerBytes = kSecretBytes + sizeof(std::uint32_t);

// Made once per process and never shown: a client cannot send a value that
// the server would take for a marker.
const std::string& MarkerSecret() {
  static const std::string secret = [] {
    std::random_device source;
    std::string bytes(kSecretBytes, '\0');
    for (char& byte : bytes) byte = static_cast<char>(source());
    return bytes;
  }();
  return secret;
}

// The characters the parser hands to the decoder unchanged: no references,
// no carriage return (which the parser turns into a line feed). A table:
// every byte of a large stream's text is looked up.
constexpr std::array<bool, 256> kPlainCharacters = [] {
  std::array<bool, 256> plain{};
  for (const unsigned char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\n")) {
    plain[c] = true;
  }
  return plain;
}();

bool IsPlainBase64Text(std::string_view text) {
  for (const char c : text) {
    if (!kPlainCharacters[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The text of the base64 element whose start tag is `start`, when it is
// exactly "<base64>" followed by text and an end tag; empty otherwise.
std::string_view ElementText(std::string_view xml, const XmlMarkup& start) {
  if (start.kind != XmlMarkup::Kind::kStartTag || start.name != "base64" ||
      start.end - start.begin != std::string_view("<base64>").size()) {
    return {};
  }
  const std::size_t close = xml.find('<', start.end);
  if (close == std::string_view::npos || xml.substr(close, 2) != "</") return {};
  return xml.substr(start.end, close - start.end);
}

std::string MarkerText(std::uint32_t number) {
  std::string marker = MarkerSecret();
  marker.append(reinterpret_cast<const char*>(&number), sizeof number);
  XmlrpcEnv env;
  xmlrpc_mem_block* text = xmlrpc_base64_encode_without_newlines(
      env.get(), reinterpret_cast<const unsigned char*>(marker.data()), marker.size());
  if (env.failed()) throw std::bad_alloc();
  return TakeBlock(text);
}

}  // namespace

std::string LiftedStreams::Lift(std::string_view xml, std::size_t min_text_bytes) {
  std::string remaining;
  std::size_t copied = 0;  // the bytes of `xml` before this are in `remaining`
  XmlMarkupScanner scanner(xml);
  XmlMarkup markup;
  while (scanner.Next(&markup)) {
    const std::string_view text = ElementText(xml, markup);
    if (text.size() < min_text_bytes || !IsPlainBase64Text(text)) continue;
    XmlrpcEnv env;
    xmlrpc_mem_block* decoded = xmlrpc_base64_decode(env.get(), text.data(), text.size());
    // Text the decoder refuses is left to the parser, which reports it.
    if (env.failed()) continue;
    streams_.emplace_back(decoded, &xmlrpc_mem_block_free);
    const std::size_t text_begin = static_cast<std::size_t>(text.data() - xml.data());
    remaining.append(xml.substr(copied, text_begin - copied));
    remaining += MarkerText(static_cast<std::uint32_t>(streams_.size() - 1));
    copied = text_begin + text.size();
  }
  if (streams_.empty()) return {};
  remaining.append(xml.substr(copied));
  return remaining;
}

std::optional<IRPCValue> LiftedStreams::StreamFor(std::string_view decoded) const {
  if (streams_.empty() || decoded.size() != kMarkerBytes || !decoded.starts_with(MarkerSecret())) {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  std::memcpy(&number, decoded.data() + kSecretBytes, sizeof number);
  if (number >= streams_.size()) return std::nullopt;
  const std::shared_ptr<xmlrpc_mem_block>& stream = streams_[number];
  return IRPCValue::SharedStream(stream, {XMLRPC_MEMBLOCK_CONTENTS(char, stream.get()),
                                          XMLRPC_MEMBLOCK_SIZE(char, stream.get())});
}
