/*
 * Builds a frame as one inline buffer plus views of large strings, each marked with the buffer
 * offset where it belongs. Ranges weaves both into wire order, for Send to transmit or Bytes to
 * copy.
 */
#include "isolation/outgoing_frame.h"

#include <cstring>

OutgoingFrame::OutgoingFrame(FrameKind kind, uint32_t code, uint64_t call) {
  const FrameHeader header{kind, code, call, 0};
  inline_.assign(reinterpret_cast<const char*>(&header), sizeof(header));
}

void OutgoingFrame::PutBytes(std::string_view bytes) {
  PutScalar<uint64_t>(bytes.size());
  if (bytes.size() < kReferenceBytes) {
    inline_.append(bytes);
    return;
  }
  // An offset, not a pointer, because later appends may reallocate inline_. A 5000-byte string
  // adds 8 inline bytes and 5000 referenced ones, 5008 of payload.
  references_.push_back({inline_.size(), bytes});
  referenced_bytes_ += bytes.size();
}

std::vector<platform::ByteRange> OutgoingFrame::Ranges() {
  const uint64_t length = PayloadBytes();
  // Overwrites the constructor's 0; repeating it after further Puts stays correct.
  std::memcpy(inline_.data() + offsetof(FrameHeader, length), &length, sizeof(length));
  std::vector<platform::ByteRange> ranges;
  size_t inline_begin = 0;
  for (const Reference& reference : references_) {
    ranges.push_back({inline_.data() + inline_begin, reference.inline_end - inline_begin});
    ranges.push_back({reference.bytes.data(), reference.bytes.size()});
    inline_begin = reference.inline_end;
  }
  // Empty when the frame ends with a referenced string. The ranges point into inline_, so a later
  // Put can invalidate them.
  ranges.push_back({inline_.data() + inline_begin, inline_.size() - inline_begin});
  return ranges;
}

std::string OutgoingFrame::Bytes() {
  std::string bytes;
  for (const platform::ByteRange& range : Ranges()) {
    bytes.append(static_cast<const char*>(range.data), range.size);
  }
  return bytes;
}

platform::TransferResult OutgoingFrame::Send(int socket, platform::Deadline deadline,
                                             std::string_view before) {
  std::vector<platform::ByteRange> ranges = Ranges();
  ranges.insert(ranges.begin(), {before.data(), before.size()});
  return platform::SendRanges(socket, ranges, deadline);
}
