// Large base64 values taken out of a request body before xmlrpc-c parses it.
//
// xmlrpc-c's parser keeps a base64 value's text once more in its element
// tree, decodes it into a buffer and copies that buffer into the value, all
// while the body is held: a 45 MiB stream cost the server almost five times
// its size. Here a base64 element whose text is long and plain (base64
// characters, spaces, tabs and line feeds only, so that the parser would
// hand its decoder exactly these bytes) is decoded at once by xmlrpc-c's own
// decoder, and the body that goes to the parser holds a short marker value
// in its place: a secret of this process and the stream's number. Decoding
// the request's values swaps each marker back for its stream (StreamFor).
//
// A text in the standard form (its characters, not counting spaces, tabs
// and line feeds, a whole number of groups of 4, with "=" only as the last
// one or two) is decoded piece by piece into the body's own room, over the
// text already read: the decoded bytes are never longer than their text, so
// a large payload costs the body and nothing more. Any other text is
// decoded into a buffer of its own, as the parser would decode it whole.
// The streams stay (and with them the body, when one lives in it) until the
// LiftedStreams object goes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/rpc_library.h"

class LiftedStreams {
 public:
  // Lifts every plain base64 text of `min_text_bytes` or more out of the XML
  // of `body` (from `xml_offset` on, past a byte-order mark) and returns the
  // XML to parse in its place; returns `body` unchanged when nothing was
  // lifted. Throws std::bad_alloc.
  std::string Lift(std::string body, std::size_t xml_offset, std::size_t min_text_bytes);

  // The lifted stream that `decoded` (a base64 value's bytes as decoded by
  // the parser) marks, or nothing when it marks none.
  std::optional<IRPCValue> StreamFor(std::string_view decoded) const;

 private:
  struct Stream {
    std::shared_ptr<const void> owner;  // keeps `bytes` alive
    std::string_view bytes;
  };

  std::vector<Stream> streams_;
};
