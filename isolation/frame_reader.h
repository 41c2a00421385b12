// Reads the frames of one connection (isolation/wire_format.h). Buffered, so
// the many small values of a frame cost few system calls; large byte strings
// are read straight into their destination.
//
// The peer is not trusted to be sane: a header of an unknown kind or with a
// payload beyond its kind's bound (MaxPayload), or a value that would reach
// past the end of its frame, makes the reader fail as kFailed with
// malformed() set; nothing is read beyond the frame, and nothing is allocated
// for a length the frame cannot hold. After a failure every further read
// fails. How the bytes arrive, in one piece or many, changes nothing of what
// is read.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "isolation/wire_format.h"
#include "platform/socket_transfer.h"

// Where a FrameReader's bytes come from: a connected socket, or bytes that a
// test hands over in pieces of its choosing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // As platform::ReceiveSome: between 1 and `capacity` bytes, or why none.
  virtual platform::TransferResult ReceiveSome(void* buffer, size_t capacity, size_t* received,
                                               platform::Deadline deadline, bool wait_first) = 0;
};

class FrameReader {
 public:
  // Reads from `socket`.
  explicit FrameReader(int socket);
  // Reads from `source`, which must outlive the reader.
  explicit FrameReader(ByteSource& source);

  // The time limit of the reads that follow.
  void SetDeadline(platform::Deadline deadline) { deadline_ = deadline; }

  // Reads the next header. The previous frame must have been read whole.
  bool ReadHeader(FrameHeader* header);

  template <typename T>
  bool GetScalar(T* value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return GetRaw(value, sizeof(T));
  }
  bool GetRaw(void* destination, uint64_t size);
  // A 64-bit length that fits in what is left of the frame.
  bool GetLength(uint64_t* length);
  // A length, then that many bytes into `*bytes` (replacing its content).
  bool GetBytes(std::string* bytes);

  // Bytes of the current frame not read yet.
  uint64_t remaining() const { return remaining_; }
  // Marks the frame as malformed (a value that cannot be); returns false.
  bool Fail();

  // True when the current frame has been read to its end.
  bool FrameFinished() const { return ok() && remaining_ == 0; }
  // True when bytes already received wait in the buffer.
  bool HasBuffered() const { return begin_ != end_; }
  // True when the next frame (the previous one read whole) lies in the
  // buffer whole, so reading it waits for nothing.
  bool FrameBuffered() const;

  bool ok() const { return result_ == platform::TransferResult::kDone; }
  platform::TransferResult result() const { return result_; }
  bool malformed() const { return malformed_; }

 private:
  // Reads more bytes from the source into the buffer (see
  // platform::ReceiveSome for `wait_first`).
  bool Fill(bool wait_first = false);

  static constexpr size_t kBufferBytes = 64 * 1024;
  std::unique_ptr<ByteSource> socket_source_;  // null when reading from a borrowed source
  ByteSource& source_;
  platform::Deadline deadline_ = platform::Deadline::Never();
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are [begin_, end_)
  size_t end_ = 0;
  uint64_t remaining_ = 0;  // of the current frame's payload
  platform::TransferResult result_ = platform::TransferResult::kDone;
  bool malformed_ = false;
};
