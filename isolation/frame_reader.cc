/*
 * Cuts a byte stream into frames through one buffer. ReadHeader sets remaining_ to the payload
 * length, and the getters, which all end in GetRaw, count it down; the next header is accepted
 * only at zero. Fill tops up the buffer, while long values bypass it. The first result other than
 * kDone stays in result_ and stops later reads.
 */
#include "isolation/frame_reader.h"

#include <algorithm>

namespace {

class SocketSource : public ByteSource {
 public:
  explicit SocketSource(int socket) : socket_(socket) {}
  platform::TransferResult ReceiveSome(void* buffer, size_t capacity, size_t* received,
                                       platform::Deadline deadline, bool wait_first) override {
    return platform::ReceiveSome(socket_, buffer, capacity, received, deadline, wait_first);
  }

 private:
  const int socket_;
};

}  // namespace

FrameReader::FrameReader(int socket)
    : socket_source_(std::make_unique<SocketSource>(socket)),
      source_(*socket_source_),
      buffer_(kBufferBytes) {}

FrameReader::FrameReader(ByteSource& source) : source_(source), buffer_(kBufferBytes) {}

bool FrameReader::Fail() {
  malformed_ = true;
  result_ = platform::TransferResult::kFailed;
  return false;
}

bool FrameReader::Fill(bool wait_first) {
  // Rewinding an empty buffer offers the receive its whole size. Callers must see to free space:
  // GetRaw fills only an empty buffer, and ReadHeader makes room first.
  if (begin_ == end_) begin_ = end_ = 0;
  size_t received = 0;
  result_ = source_.ReceiveSome(buffer_.data() + end_, buffer_.size() - end_, &received, deadline_,
                                wait_first);
  if (!ok()) return false;
  end_ += received;
  return true;
}

bool FrameReader::FrameBuffered() const {
  if (remaining_ != 0 || end_ - begin_ < sizeof(FrameHeader)) return false;
  FrameHeader header;
  std::memcpy(&header, buffer_.data() + begin_, sizeof(header));
  return header.length <= end_ - begin_ - sizeof(FrameHeader);
}

bool FrameReader::ReadHeader(FrameHeader* header) {
  if (!ok()) return false;
  if (remaining_ != 0) return Fail();
  // Without this move, a header cut off by the end of the buffer would leave Fill no capacity to
  // receive into.
  if (buffer_.size() - begin_ < sizeof(FrameHeader)) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Nothing read ahead: the peer has most likely not written the frame yet
  // (it is working on the request), so wait before the first receive.
  bool wait_first = begin_ == end_;
  while (end_ - begin_ < sizeof(FrameHeader)) {
    if (!Fill(wait_first)) return false;
    wait_first = false;
  }
  std::memcpy(header, buffer_.data() + begin_, sizeof(FrameHeader));
  begin_ += sizeof(FrameHeader);
  const uint64_t bound = MaxPayload(header->kind);  // 0 for a kind that names none
  if (bound == 0 || header->length > bound) return Fail();
  remaining_ = header->length;
  return true;
}

bool FrameReader::GetRaw(void* destination, uint64_t size) {
  if (!ok()) return false;
  // Compared before subtracting, so remaining_ cannot wrap.
  if (size > remaining_) return Fail();
  remaining_ -= size;
  char* out = static_cast<char*>(destination);
  while (size != 0) {
    // With 100 bytes buffered, a 70,000-byte value takes those first, then receives up to 69,900
    // directly; once fewer than 65,536 are missing, the rest goes through the buffer.
    if (begin_ == end_) {
      // A large value goes straight from the socket to its destination.
      if (size >= buffer_.size()) {
        size_t received = 0;
        result_ = source_.ReceiveSome(out, size, &received, deadline_, false);
        if (!ok()) return false;
        out += received;
        size -= received;
        continue;
      }
      if (!Fill()) return false;
    }
    const size_t take = std::min<uint64_t>(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, take);
    begin_ += take;
    out += take;
    size -= take;
  }
  return true;
}

bool FrameReader::GetLength(uint64_t* length) {
  if (!GetScalar(length)) return false;
  // The length's own 8 bytes are already counted off: in a 12-byte payload 4 remain, so a length
  // of 1000 fails before GetBytes resizes.
  return *length <= remaining_ || Fail();
}

bool FrameReader::GetBytes(std::string* bytes) {
  uint64_t length = 0;
  if (!GetLength(&length)) return false;
  bytes->resize(length);
  return GetRaw(bytes->data(), length);
}
