/*
 * Collects bytes in a fixed buffer and hands them to write(2) in batches, with the atomic count
 * telling the normal path and the crash path how much of the buffer is valid.
 */
#include "util/pending_lines.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace {

// Writes all `size` bytes unless the descriptor refuses them.
// Async-signal-safe.
void WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // A write may take only part of the bytes; the loop goes on with the rest.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void PendingLines::Append(int descriptor, std::string_view bytes) {
  std::size_t pending = pending_.load(std::memory_order_relaxed);
  // An exact fit stays in memory: 65,000 + 536 = 65,536 is collected, one byte more writes out
  // first.
  if (pending + bytes.size() > kCapacity) {
    WriteTo(descriptor);
    pending = 0;
  }
  if (bytes.size() > kCapacity) {
    WriteAll(descriptor, bytes.data(), bytes.size());
    return;
  }
  std::memcpy(buffer_ + pending, bytes.data(), bytes.size());
  pending_.store(pending + bytes.size(), std::memory_order_release);
}

void PendingLines::WriteTo(int descriptor) {
  WriteAll(descriptor, buffer_, pending_.load(std::memory_order_relaxed));
  pending_.store(0, std::memory_order_release);
}

void PendingLines::WriteAtCrash(int descriptor) const {
  WriteAll(descriptor, buffer_, pending_.load(std::memory_order_acquire));
}
