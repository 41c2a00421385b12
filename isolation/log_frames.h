// The server's side of the host's log frames: a host sends the log lines of
// its provider's adapter as log frames ahead of each reply (and ahead of its
// end), and the server writes them to its log in the order they came.
#pragma once

#include "isolation/frame_reader.h"
#include "util/logging.h"

// Reads frames from `reader` and hands the level and text of each log frame
// to `log` (when not null), until a frame of another kind: true with its
// header in `*next`, its payload not read yet. False when the reader fails
// first (the peer closed, the deadline passed, a frame broke the protocol),
// or when a log frame holds anything but one text (the reader is then still
// ok(), and the frame not finished).
bool TakeLogFrames(FrameReader& reader, LogCallback log, FrameHeader* next);
