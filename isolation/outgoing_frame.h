// One frame being written: small values are copied into the frame, large
// byte strings only referenced, so a 16 MiB input goes from the caller's
// string to the socket without another copy. Referenced bytes must stay
// unchanged until Send has returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "isolation/wire_format.h"
#include "platform/socket_transfer.h"

class OutgoingFrame {
 public:
  OutgoingFrame(FrameKind kind, uint32_t code, uint64_t call);

  template <typename T>
  void PutScalar(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    inline_.append(reinterpret_cast<const char*>(&value), sizeof(value));
  }
  // A 64-bit length, then the bytes.
  void PutBytes(std::string_view bytes);

  // Writes `before` (whole frames written earlier, may be empty), then the
  // header (with the payload's length) and the payload, in one go.
  platform::TransferResult Send(int socket, platform::Deadline deadline,
                                std::string_view before = {});
  // How many bytes follow the header.
  uint64_t PayloadBytes() const { return inline_.size() - sizeof(FrameHeader) + referenced_bytes_; }
  // The whole frame as bytes, for a frame that is sent later.
  std::string Bytes();

 private:
  // Byte strings at least this long are referenced rather than copied.
  static constexpr size_t kReferenceBytes = 4096;
  struct Reference {
    size_t inline_end;  // the inline bytes that come before it
    std::string_view bytes;
  };
  std::string inline_;  // the header, then every copied value
  // Writes the payload's length into the header and lists the frame's bytes
  // in order: the inline parts and the referenced strings between them.
  std::vector<platform::ByteRange> Ranges();

  std::vector<Reference> references_;
  uint64_t referenced_bytes_ = 0;
};
