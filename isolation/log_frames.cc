/*
 * Drains log frames up to the first header of another kind.
 */
#include "isolation/log_frames.h"

#include <string>
#include <utility>

bool TakeLogFrames(FrameReader& reader, LogCallback log, FrameHeader* next) {
  for (;;) {
    if (!reader.ReadHeader(next)) return false;
    if (next->kind != FrameKind::kLog) return true;
    std::string text;
    // Checked before logging, so a frame with trailing bytes logs nothing.
    if (!reader.GetBytes(&text) || !reader.FrameFinished()) return false;
    if (log != nullptr) log(static_cast<int>(next->code), std::move(text));
  }
}
