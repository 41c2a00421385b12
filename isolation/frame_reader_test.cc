#include "isolation/frame_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "isolation/outgoing_frame.h"
#include "isolation/wire_values.h"
#include "platform/child_process.h"
#include "platform/socket_pair.h"

namespace {

// Both ends of a socket pair, closed at the end of the test.
struct Channel {
  int ends[2] = {-1, -1};
  Channel() {
    platform::SystemError error;
    EXPECT_TRUE(platform::CreateSocketPair(&ends[0], &ends[1], &error)) << error.text;
  }
  ~Channel() {
    for (int end : ends) platform::CloseDescriptor(end);
  }
  void CloseWriter() {
    platform::CloseDescriptor(ends[0]);
    ends[0] = -1;
  }
  // Sends `bytes` from the writer's end.
  bool Write(const std::string& bytes) {
    const platform::ByteRange range{bytes.data(), bytes.size()};
    return platform::SendRanges(ends[0], {&range, 1},
                                platform::Deadline::After(std::chrono::seconds(20))) ==
           platform::TransferResult::kDone;
  }
};

std::string RawFrame(uint32_t kind, uint64_t length, const std::string& payload) {
  std::string bytes(sizeof(FrameHeader), '\0');
  const uint32_t code = 0;
  const uint64_t call = 1;
  std::memcpy(bytes.data() + offsetof(FrameHeader, kind), &kind, 4);
  std::memcpy(bytes.data() + offsetof(FrameHeader, code), &code, 4);
  std::memcpy(bytes.data() + offsetof(FrameHeader, call), &call, 8);
  std::memcpy(bytes.data() + offsetof(FrameHeader, length), &length, 8);
  return bytes + payload;
}

// Eight bytes in the machine's own byte order, which is how GetScalar copies them back.
std::string Length(uint64_t value) { return std::string(reinterpret_cast<char*>(&value), 8); }

TEST(FrameReaderTest, LargeAndSmallValuesArriveWhole) {
  Channel channel;
  const std::string large(5 << 20, 'x');  // beyond the socket's buffer and the reader's
  std::vector<std::string> list = {"seal-1", std::string("a\0b", 3), ""};
  std::thread writer([&] {
    OutgoingFrame frame(FrameKind::kReply, 7, 3);
    WireValue<int32_t>::Put(frame, -5);
    WireValue<std::string>::Put(frame, large);
    WireValue<std::vector<std::string>>::Put(frame, list);
    WireValue<bool>::Put(frame, true);
    EXPECT_EQ(frame.Send(channel.ends[0], platform::Deadline::Never()),
              platform::TransferResult::kDone);
  });
  FrameReader reader(channel.ends[1]);
  FrameHeader header{};
  ASSERT_TRUE(reader.ReadHeader(&header));
  EXPECT_EQ(header.kind, FrameKind::kReply);
  EXPECT_EQ(header.code, 7u);
  EXPECT_EQ(header.call, 3u);
  int32_t number = 0;
  std::string bytes;
  std::vector<std::string> items;
  bool flag = false;
  EXPECT_TRUE(WireValue<int32_t>::Get(reader, &number));
  EXPECT_TRUE(WireValue<std::string>::Get(reader, &bytes));
  EXPECT_TRUE(WireValue<std::vector<std::string>>::Get(reader, &items));
  EXPECT_TRUE(WireValue<bool>::Get(reader, &flag));
  writer.join();
  EXPECT_TRUE(reader.FrameFinished());
  EXPECT_EQ(number, -5);
  EXPECT_EQ(bytes, large);
  EXPECT_EQ(items, list);
  EXPECT_TRUE(flag);
}

// What a broken or hostile peer may send; each must be refused as malformed
// without reading past the frame or allocating what the frame cannot hold.
TEST(FrameReaderTest, RefusesWhatDoesNotFitTheFrame) {
  struct Case {
    const char* name;
    std::string bytes;
    enum { kHeader, kBytes, kList, kBool } read;
  };
  const std::vector<Case> cases = {
      {"unknown kind", RawFrame(9, 0, ""), Case::kHeader},
      {"request beyond its bound", RawFrame(1, kMaxRequestPayload + 1, ""), Case::kHeader},
      {"reply beyond its bound", RawFrame(2, kMaxReplyPayload + 1, ""), Case::kHeader},
      {"log line beyond its bound", RawFrame(3, kMaxLogPayload + 1, ""), Case::kHeader},
      {"log frame announcing 500 MiB", RawFrame(3, uint64_t{500} << 20, ""), Case::kHeader},
      {"bytes longer than the frame", RawFrame(2, 12, Length(1000) + "abcd"), Case::kBytes},
      {"list count beyond the frame", RawFrame(2, 8, Length(uint64_t{1} << 40)), Case::kList},
      {"bool byte other than 0 or 1", RawFrame(2, 1, "\x02"), Case::kBool},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Channel channel;
    ASSERT_TRUE(channel.Write(test.bytes));
    FrameReader reader(channel.ends[1]);
    reader.SetDeadline(platform::Deadline::After(std::chrono::seconds(5)));
    FrameHeader header{};
    bool read = reader.ReadHeader(&header);
    if (test.read != Case::kHeader) {
      ASSERT_TRUE(read);
      std::string bytes;
      std::vector<std::string> items;
      bool flag = false;
      read = test.read == Case::kBytes  ? WireValue<std::string>::Get(reader, &bytes)
             : test.read == Case::kList ? WireValue<std::vector<std::string>>::Get(reader, &items)
                                        : WireValue<bool>::Get(reader, &flag);
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(reader.malformed());
  }
}

// The bounds themselves are payloads a frame may have: requests carry two
// of the largest inputs, replies one of the largest outputs, log frames one
// line of the longest text.
TEST(FrameReaderTest, TakesTheLargestPayloadOfEachKind) {
  struct Case {
    uint32_t kind;
    uint64_t length;
  };
  for (const Case& test :
       {Case{1, kMaxRequestPayload}, Case{2, kMaxReplyPayload}, Case{3, kMaxLogPayload}}) {
    SCOPED_TRACE(test.kind);
    Channel channel;
    const std::string header = RawFrame(test.kind, test.length, "");
    ASSERT_TRUE(channel.Write(header));
    FrameReader reader(channel.ends[1]);
    FrameHeader read{};
    EXPECT_TRUE(reader.ReadHeader(&read));
    EXPECT_EQ(reader.remaining(), test.length);
  }
}

TEST(FrameReaderTest, TellsAClosedPeerFromATimeOut) {
  Channel closed;
  closed.CloseWriter();
  FrameReader from_closed(closed.ends[1]);
  FrameHeader header{};
  EXPECT_FALSE(from_closed.ReadHeader(&header));
  EXPECT_EQ(from_closed.result(), platform::TransferResult::kClosed);

  // The other end stays open and sends nothing, so only the 50 ms deadline can end this read. The
  // peer has broken no rule, hence malformed() stays false.
  Channel silent;
  FrameReader from_silent(silent.ends[1]);
  from_silent.SetDeadline(platform::Deadline::After(std::chrono::milliseconds(50)));
  EXPECT_FALSE(from_silent.ReadHeader(&header));
  EXPECT_EQ(from_silent.result(), platform::TransferResult::kTimedOut);
  EXPECT_FALSE(from_silent.malformed());
}

}  // namespace

namespace {

// A reader that has received two frames and the start of a third tells the
// whole ones from the cut one, so the host reads ahead only what waits for
// nothing.
TEST(FrameReaderTest, TellsWhetherTheNextFrameLiesWholeInTheBuffer) {
  Channel channel;
  const uint32_t reply = static_cast<uint32_t>(FrameKind::kReply);
  ASSERT_TRUE(channel.Write(RawFrame(reply, 8, Length(1)) + RawFrame(reply, 8, Length(2)) +
                            RawFrame(reply, 8, "cut")));
  FrameReader reader(channel.ends[1]);
  EXPECT_FALSE(reader.FrameBuffered());  // nothing received yet
  FrameHeader header{};
  uint64_t value = 0;
  ASSERT_TRUE(reader.ReadHeader(&header));
  EXPECT_FALSE(reader.FrameBuffered());  // the first frame is still being read
  ASSERT_TRUE(reader.GetScalar(&value));
  EXPECT_TRUE(reader.FrameBuffered());
  ASSERT_TRUE(reader.ReadHeader(&header));
  ASSERT_TRUE(reader.GetScalar(&value));
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(reader.FrameBuffered());  // the third lacks 5 of its 8 bytes
  EXPECT_TRUE(reader.HasBuffered());
}

}  // namespace
