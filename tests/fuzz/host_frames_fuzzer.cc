// A provider host is not trusted: what it sends the server ahead of a reply
// (log frames) may be anything, and the channel may deliver it in any
// pieces. The input is a list of piece sizes and a stream of frames; the
// server's side reads the stream's log frames and then its reply once as a
// socket delivers it whole and once in those pieces. Both must hand over the
// same log lines, the same reply and the same ending, never a log text
// beyond its bound, and never read or allocate beyond a frame (the
// sanitizers and the fuzzer's allocation limit watch that).
//
// Input: byte 0 gives the number of piece sizes n (its value modulo 16),
// the next n bytes the sizes (a byte b is b + 1 bytes; used in turn, again
// from the first after the last; none: one piece), the rest is the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "isolation/frame_reader.h"
#include "isolation/log_frames.h"
#include "tests/piece_source.h"

namespace {

// Beyond this the stream is not worth a socket's buffer.
constexpr size_t kMaxStreamBytes = 512 * 1024;
// The reply's payload is read in pieces of at most this, so that an
// announced length costs nothing before its bytes arrive.
constexpr uint64_t kReplyChunk = 4096;

struct Delivery {
  std::vector<std::pair<int, std::string>> lines;
  bool took = false;  // TakeLogFrames' result
  FrameHeader next{};
  std::string reply;  // the reply's payload as far as it could be read
  bool finished = false;
  bool malformed = false;
  platform::TransferResult result = platform::TransferResult::kDone;

  bool operator==(const Delivery& other) const {
    return lines == other.lines && took == other.took && reply == other.reply &&
           finished == other.finished && malformed == other.malformed && result == other.result &&
           (!took || (next.kind == other.next.kind && next.code == other.next.code &&
                      next.length == other.next.length));
  }
};

Delivery* receiving = nullptr;  // the delivery TakeLine adds to

void TakeLine(int level, std::string text) {
  if (text.size() > kMaxLogText) std::abort();
  receiving->lines.emplace_back(level, std::move(text));
}

Delivery Read(FrameReader& reader) {
  Delivery delivery;
  receiving = &delivery;
  delivery.took = TakeLogFrames(reader, &TakeLine, &delivery.next);
  receiving = nullptr;
  if (delivery.took && delivery.next.kind == FrameKind::kReply) {
    if (delivery.next.length > kMaxReplyPayload) std::abort();
    char chunk[kReplyChunk];
    while (reader.remaining() != 0) {
      const uint64_t size = std::min(reader.remaining(), kReplyChunk);
      if (!reader.GetRaw(chunk, size)) break;
      delivery.reply.append(chunk, size);
    }
    delivery.finished = reader.FrameFinished();
  }
  delivery.malformed = reader.malformed();
  delivery.result = reader.result();
  return delivery;
}

// The stream as a socket delivers it: written whole, then the writer's end
// closed.
bool ReadWhole(const std::string& stream, Delivery* delivery) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
  int buffer_size = 1 << 20;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
  const bool written =
      write(ends[0], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size());
  close(ends[0]);
  if (written) {
    FrameReader reader(ends[1]);
    reader.SetDeadline(platform::Deadline::After(std::chrono::seconds(10)));
    *delivery = Read(reader);
  }
  close(ends[1]);
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t count = data[0] % 16;
  if (size < 1 + count) return 0;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) sizes.push_back(size_t{data[1 + i]} + 1);
  const std::string stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
  if (stream.empty() || stream.size() > kMaxStreamBytes) return 0;

  Delivery whole;
  if (!ReadWhole(stream, &whole)) return 0;
  PieceSource pieces(stream, sizes);
  FrameReader reader(pieces);
  if (!(Read(reader) == whole)) std::abort();
  return 0;
}
