// Several calls in flight on one channel, with a host acted out by the test.
#include "isolation/host_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "isolation/wire_values.h"
#include "tests/remote_adapter_test_support.h"
#include "tests/scripted_host_support.h"
#include "tests/shared_log.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Replies come in the reverse order of the requests, each after two log
// lines of its call; each caller must get its own reply, after its lines,
// and the log must hold the lines in the order the host sent them.
TEST(HostConnectionTest, RoutesRepliesOutOfOrderWithTheirLogLinesFirst) {
  SharedLog::Clear();
  constexpr size_t kCalls = 4;
  std::mutex arrival_mutex;
  std::vector<uint64_t> arrival;  // call numbers in the order the host read them
  const HostStarter start = ScriptedHostStarter([&](int channel) {
    FrameReader reader(channel);
    std::vector<FrameHeader> requests(kCalls);
    for (FrameHeader& request : requests) {
      if (!ReadRequest(reader, &request)) return 1;
      std::lock_guard<std::mutex> lock(arrival_mutex);
      arrival.push_back(request.call);
    }
    for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
      SendLog(channel, request->call, "first of " + std::to_string(request->call));
      SendLog(channel, request->call, "second of " + std::to_string(request->call));
      OutgoingFrame reply(FrameKind::kReply, request->code, request->call);
      WireValue<uint64_t>::Put(reply, request->call * 10);
      SendFrame(channel, reply);
    }
    WaitForEnd(reader);
    return 0;
  });
  std::string error;
  std::unique_ptr<HostConnection> host = HostConnection::Start(start, nullptr, &error);
  ASSERT_NE(host, nullptr) << error;

  const auto operation = static_cast<uint32_t>(Operation::GetSealList);
  std::atomic<size_t> right{0};
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kCalls; ++i) {
    callers.emplace_back([&] {
      HostConnection::Call call(*host);
      OutgoingFrame request(FrameKind::kRequest, operation, call.id());
      bool lines_first = false;
      uint64_t answer = 0;
      ReplyReaderOf reply([&](FrameReader& reader) {
        lines_first = SharedLog::Count("second of " + std::to_string(call.id())) == 1;
        return WireValue<uint64_t>::Get(reader, &answer);
      });
      if (call.Exchange(request, operation, platform::Deadline::After(kPatience), reply,
                        &SharedLog::Callback) == HostConnection::Ending::kReplied &&
          lines_first && answer == call.id() * 10) {
        ++right;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(right.load(), kCalls);

  std::vector<std::string> expected;
  for (auto call = arrival.rbegin(); call != arrival.rend(); ++call) {
    expected.push_back("first of " + std::to_string(*call));
    expected.push_back("second of " + std::to_string(*call));
  }
  EXPECT_EQ(SharedLog::Texts(), expected);
  host->End(nullptr);
}

// A reply that names no call in flight, or the wrong operation, breaks the
// protocol for every call.
TEST(HostConnectionTest, AReplyToNoCallInFlightFailsTheCalls) {
  for (const bool wrong_call : {true, false}) {
    SCOPED_TRACE(wrong_call ? "unknown call" : "wrong operation");
    const HostStarter start = ScriptedHostStarter([&](int channel) {
      FrameReader reader(channel);
      FrameHeader request{};
      if (!ReadRequest(reader, &request)) return 1;
      OutgoingFrame reply(FrameKind::kReply, wrong_call ? request.code : request.code + 1,
                          wrong_call ? request.call + 7 : request.call);
      SendFrame(channel, reply);
      WaitForEnd(reader);
      return 0;
    });
    std::string error;
    std::unique_ptr<HostConnection> host = HostConnection::Start(start, nullptr, &error);
    ASSERT_NE(host, nullptr) << error;
    const auto operation = static_cast<uint32_t>(Operation::Sign);
    bool read = false;
    ReplyReaderOf reply([&](FrameReader&) { return read = true; });
    // The call, and every later call, without a word to the host.
    for (int call_number = 1; call_number <= 2; ++call_number) {
      HostConnection::Call call(*host);
      OutgoingFrame request(FrameKind::kRequest, operation, call.id());
      EXPECT_EQ(
          call.Exchange(request, operation, platform::Deadline::After(kPatience), reply, nullptr),
          HostConnection::Ending::kBroken);
    }
    EXPECT_FALSE(read);
    host->Kill();
  }
}

}  // namespace
