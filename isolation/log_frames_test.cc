#include "isolation/log_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "isolation/outgoing_frame.h"
#include "isolation/wire_values.h"
#include "tests/piece_source.h"

namespace {

// The lines TakeLogFrames handed over, as "<level>:<text>".
std::vector<std::string> taken_lines;
void TakeLine(int level, std::string text) {
  taken_lines.push_back(std::to_string(level) + ":" + text);
}

std::string LogFrame(int level, const std::string& text) {
  OutgoingFrame frame(FrameKind::kLog, static_cast<uint32_t>(level), kNoCall);
  frame.PutBytes(text);
  return frame.Bytes();
}

// What a host sends for one call: log lines of every size around the
// reader's buffer, then a reply with a large output.
struct HostStream {
  std::vector<std::string> lines;
  std::string output;
  std::string bytes;

  HostStream() {
    const std::vector<std::pair<int, std::string>> logged = {{1, "OESV4_GetSealList first begin"},
                                                             {0, ""},
                                                             {2, std::string(60 * 1024, 'a')},
                                                             {3, std::string("zero\0byte", 9)},
                                                             {1, std::string(kMaxLogText, 'b')}};
    for (const auto& [level, text] : logged) {
      lines.push_back(std::to_string(level) + ":" + text);
      bytes += LogFrame(level, text);
    }
    output.assign(200 * 1024, 'r');
    OutgoingFrame reply(FrameKind::kReply, 14, 1);
    WireValue<int32_t>::Put(reply, 0);
    WireValue<std::string>::Put(reply, output);
    bytes += reply.Bytes();
  }
};

// The host's log lines and then its reply come out the same whatever pieces
// the channel delivers them in: one byte at a time, pieces that cut every
// header, and pieces larger than the reader's buffer.
TEST(LogFramesTest, SplitDeliveryHandsOverTheSameLinesAndReply) {
  const HostStream stream;
  const std::vector<std::vector<size_t>> splits = {
      {}, {1}, {7}, {15, 2}, {16}, {17, 3, 64 * 1024}, {100 * 1024}, {64 * 1024 - 1, 1}};
  for (const std::vector<size_t>& sizes : splits) {
    SCOPED_TRACE(sizes.empty() ? 0 : sizes[0]);
    PieceSource source(stream.bytes, sizes);
    FrameReader reader(source);
    taken_lines.clear();
    FrameHeader next{};
    ASSERT_TRUE(TakeLogFrames(reader, &TakeLine, &next));
    EXPECT_EQ(taken_lines, stream.lines);
    EXPECT_EQ(next.kind, FrameKind::kReply);
    EXPECT_EQ(next.code, 14u);
    int32_t status = -1;
    std::string output;
    EXPECT_TRUE(WireValue<int32_t>::Get(reader, &status));
    EXPECT_TRUE(WireValue<std::string>::Get(reader, &output));
    EXPECT_TRUE(reader.FrameFinished());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, stream.output);
    if (sizes == std::vector<size_t>{1}) {
      EXPECT_EQ(source.receives(), stream.bytes.size());
    }
  }
}

// A log frame beyond its bound, or holding more than its text, ends the
// reading as a broken protocol; the lines before it are handed over.
TEST(LogFramesTest, ABrokenLogFrameEndsTheReading) {
  const std::string line = LogFrame(1, "before");
  std::string oversized(sizeof(FrameHeader), '\0');
  const FrameHeader announcing{FrameKind::kLog, 0, kNoCall, uint64_t{500} << 20};
  std::memcpy(oversized.data(), &announcing, sizeof announcing);
  std::string padded = LogFrame(1, "padded");
  const uint64_t longer = padded.size() - sizeof(FrameHeader) + 1;
  std::memcpy(padded.data() + offsetof(FrameHeader, length), &longer, sizeof longer);
  padded += "x";
  struct Case {
    const char* name;
    std::string bytes;
    bool malformed;  // refused by the reader; else a frame left unfinished
  };
  for (const Case& test : {Case{"500 MiB announced", line + oversized + std::string(64, 'z'), true},
                           Case{"a byte after the text", line + padded + line, false}}) {
    SCOPED_TRACE(test.name);
    PieceSource source(test.bytes, {5});
    FrameReader reader(source);
    taken_lines.clear();
    FrameHeader next{};
    EXPECT_FALSE(TakeLogFrames(reader, &TakeLine, &next));
    EXPECT_EQ(taken_lines, std::vector<std::string>{"1:before"});
    EXPECT_EQ(reader.malformed(), test.malformed);
    EXPECT_EQ(reader.ok(), !test.malformed);
  }
}

}  // namespace
