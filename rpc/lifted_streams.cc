// Large base64 values out of a request body (see lifted_streams.h).
#include "rpc/lifted_streams.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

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

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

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

// Whether `text` (plain, see IsPlainBase64Text) is in the standard form:
// its characters but spaces, tabs and line feeds a whole number of groups
// of 4, with "=" only as the last one or two of them.
bool IsStandardBase64(std::string_view text) {
  std::size_t characters = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (IsSpace(c)) continue;
    ++characters;
    if (c == '=') {
      ++padding;
    } else if (padding != 0) {
      return false;
    }
  }
  return characters % 4 == 0 && padding <= 2;
}

// Decodes the standard base64 text of `size` bytes at `text` over itself,
// piece by piece (each piece a whole number of groups of 4, so each decodes
// as it would within the whole), and returns how many bytes it decoded to.
// A piece's bytes are written behind what has been read, never past it:
// they are never more than the piece's text.
std::size_t DecodeOverItself(char* text, std::size_t size) {
  constexpr std::size_t kPieceTextBytes = 64 * 1024;
  std::size_t read = 0;
  std::size_t written = 0;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < size; ++at) {
    const bool space = IsSpace(text[at]);
    if (!space) ++characters;
    const bool last = at + 1 == size;
    if (!last && (space || characters % 4 != 0 || at + 1 - read < kPieceTextBytes)) continue;
    XmlrpcEnv env;
    xmlrpc_mem_block* piece = xmlrpc_base64_decode(env.get(), text + read, at + 1 - read);
    // Standard text is always accepted: only memory can run out.
    if (env.failed()) throw std::bad_alloc();
    const std::size_t piece_size = XMLRPC_MEMBLOCK_SIZE(char, piece);
    std::memcpy(text + written, XMLRPC_MEMBLOCK_CONTENTS(char, piece), piece_size);
    xmlrpc_mem_block_free(piece);
    written += piece_size;
    read = at + 1;
  }
  return written;
}

}  // namespace

std::string LiftedStreams::Lift(std::string body, std::size_t xml_offset,
                                std::size_t min_text_bytes) {
  const auto storage = std::make_shared<std::string>(std::move(body));
  const std::string_view xml = std::string_view(*storage).substr(xml_offset);
  // Every text first: a text decoded over itself holds bytes that the
  // scanner must not read as markup.
  std::vector<std::string_view> texts;
  XmlMarkupScanner scanner(xml);
  XmlMarkup markup;
  while (scanner.Next(&markup)) {
    const std::string_view text = ElementText(xml, markup);
    if (text.size() >= min_text_bytes && IsPlainBase64Text(text)) texts.push_back(text);
  }
  std::string remaining;
  std::size_t copied = 0;  // the bytes of `xml` before this are in `remaining`
  for (const std::string_view text : texts) {
    const std::size_t text_begin = static_cast<std::size_t>(text.data() - xml.data());
    if (IsStandardBase64(text)) {
      char* const bytes = storage->data() + xml_offset + text_begin;
      streams_.push_back({storage, {bytes, DecodeOverItself(bytes, text.size())}});
    } else {
      XmlrpcEnv env;
      xmlrpc_mem_block* decoded = xmlrpc_base64_decode(env.get(), text.data(), text.size());
      // Text the decoder refuses is left to the parser, which reports it.
      if (env.failed()) continue;
      const std::shared_ptr<xmlrpc_mem_block> block(decoded, &xmlrpc_mem_block_free);
      streams_.push_back(
          {block, {XMLRPC_MEMBLOCK_CONTENTS(char, decoded), XMLRPC_MEMBLOCK_SIZE(char, decoded)}});
    }
    remaining.append(xml.substr(copied, text_begin - copied));
    remaining += MarkerText(static_cast<std::uint32_t>(streams_.size() - 1));
    copied = text_begin + text.size();
  }
  if (streams_.empty()) return std::move(*storage);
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
  return IRPCValue::SharedStream(streams_[number].owner, streams_[number].bytes);
}
