// A FrameReader's source (isolation/frame_reader.h) that hands over given
// bytes in pieces of given sizes, as a socket may deliver them: each receive
// gets at most the rest of the current piece, and after the last byte the
// source reads as closed. For tests and fuzz targets of the channel's
// readers: whatever the pieces, what is read must be the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "isolation/frame_reader.h"

class PieceSource : public ByteSource {
 public:
  // The pieces' sizes are taken from `sizes` in turn, again from the first
  // after the last; a size of 0 counts as 1. No sizes: one piece.
  PieceSource(std::string bytes, std::vector<size_t> sizes)
      : bytes_(std::move(bytes)), sizes_(std::move(sizes)) {}

  platform::TransferResult ReceiveSome(void* buffer, size_t capacity, size_t* received,
                                       platform::Deadline, bool) override {
    if (offset_ == bytes_.size()) return platform::TransferResult::kClosed;
    if (piece_left_ == 0) {
      piece_left_ = sizes_.empty() ? bytes_.size() : std::max<size_t>(sizes_[next_size_], 1);
      if (!sizes_.empty()) next_size_ = (next_size_ + 1) % sizes_.size();
    }
    *received = std::min({capacity, piece_left_, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, *received);
    offset_ += *received;
    piece_left_ -= *received;
    ++receives_;
    return platform::TransferResult::kDone;
  }

  // How many receives have delivered bytes.
  size_t receives() const { return receives_; }

 private:
  const std::string bytes_;
  const std::vector<size_t> sizes_;
  size_t offset_ = 0;
  size_t piece_left_ = 0;
  size_t next_size_ = 0;
  size_t receives_ = 0;
};
