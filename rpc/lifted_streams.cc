// Large base64 values out of a request body (see lifted_streams.h).
#include "rpc/lifted_streams.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <utility>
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

// What the parser and its decoder do with each character of a base64 text,
// as bits: kCounted for the characters the decoder counts (all but spaces,
// tabs and line feeds), kNotPlain for those the parser would not hand to
// the decoder unchanged (references, and carriage returns, which it turns
// into line feeds). A table: every byte of a large stream's text is looked
// up.
constexpr unsigned char kCounted = 1;
constexpr unsigned char kNotPlain = 2;

constexpr std::array<unsigned char, 256> kCharacterBits = [] {
  std::array<unsigned char, 256> bits{};
  bits.fill(kNotPlain);
  for (const unsigned char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) {
    bits[c] = kCounted;
  }
  for (const unsigned char c : std::string_view(" \t\n")) bits[c] = 0;
  return bits;
}();

constexpr std::size_t kPieceTextBytes = 64 * 1024;

// What one pass over a base64 text found.
struct TextScan {
  bool plain = false;  // only plain characters
  // Besides: the counted characters are a whole number of groups of 4, with
  // "=" only as the last one or two of them.
  bool standard = false;
  // Where the text may be cut for decoding piece by piece: after a whole
  // number of groups of 4, about every kPieceTextBytes.
  std::vector<std::size_t> piece_ends;
};

// One pass without a branch on the characters themselves; "=" is looked
// for afterwards.
TextScan ScanText(std::string_view text) {
  TextScan scan;
  unsigned char bits = 0;
  std::size_t counted = 0;
  const auto take = [&](char c) {
    const unsigned char character = kCharacterBits[static_cast<unsigned char>(c)];
    bits |= character;
    counted += character & kCounted;
  };
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = std::min(text.size(), begin + kPieceTextBytes);
    for (std::size_t at = begin; at < end; ++at) take(text[at]);
    // On to the end of the group of 4 the piece stops in.
    for (; end < text.size() && counted % 4 != 0; ++end) take(text[end]);
    if (end < text.size()) scan.piece_ends.push_back(end);
    begin = end;
  }
  scan.plain = (bits & kNotPlain) == 0;
  // From the first "=" on, nothing but "=" (one or two) and spaces.
  const std::string_view padding = text.substr(std::min(text.find('='), text.size()));
  scan.standard = scan.plain && counted % 4 == 0 &&
                  padding.find_first_not_of("= \t\n") == std::string_view::npos &&
                  std::count(padding.begin(), padding.end(), '=') <= 2;
  return scan;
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

// Decodes the standard base64 text of `size` bytes at `text` over itself,
// piece by piece, cut at `piece_ends` (each piece a whole number of groups
// of 4, so each decodes as it would within the whole), and returns how many
// bytes it decoded to. A piece's bytes are written behind what has been
// read, never past it: they are never more than the piece's text.
std::size_t DecodeOverItself(char* text, std::size_t size,
                             const std::vector<std::size_t>& piece_ends) {
  std::size_t read = 0;
  std::size_t written = 0;
  for (std::size_t piece = 0; read < size; ++piece) {
    const std::size_t end = piece < piece_ends.size() ? piece_ends[piece] : size;
    XmlrpcEnv env;
    xmlrpc_mem_block* decoded = xmlrpc_base64_decode(env.get(), text + read, end - read);
    // Standard text is always accepted: only memory can run out.
    if (env.failed()) throw std::bad_alloc();
    const std::size_t decoded_size = XMLRPC_MEMBLOCK_SIZE(char, decoded);
    std::memcpy(text + written, XMLRPC_MEMBLOCK_CONTENTS(char, decoded), decoded_size);
    xmlrpc_mem_block_free(decoded);
    written += decoded_size;
    read = end;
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
  std::vector<std::pair<std::string_view, TextScan>> texts;
  XmlMarkupScanner scanner(xml);
  XmlMarkup markup;
  while (scanner.Next(&markup)) {
    const std::string_view text = ElementText(xml, markup);
    if (text.size() < min_text_bytes) continue;
    TextScan scan = ScanText(text);
    if (scan.plain) texts.emplace_back(text, std::move(scan));
  }
  std::string remaining;
  std::size_t copied = 0;  // the bytes of `xml` before this are in `remaining`
  for (const auto& [text, scan] : texts) {
    const std::size_t text_begin = static_cast<std::size_t>(text.data() - xml.data());
    if (scan.standard) {
      char* const bytes = storage->data() + xml_offset + text_begin;
      streams_.push_back({storage, {bytes, DecodeOverItself(bytes, text.size(), scan.piece_ends)}});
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
