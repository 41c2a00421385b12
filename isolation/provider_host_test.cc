// The host loop over a socket pair, driven frame by frame by the test.
#include "isolation/provider_host.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "isolation/operation_codec.h"
#include "platform/child_process.h"
#include "platform/socket_pair.h"
#include "tests/scripted_host_support.h"

namespace {

// Logs a line at loading, at each GetSealList (naming its session) and at
// unloading, and notes the sessions in the order the calls came.
class LoggingPlugin : public CRF_OESPlugin {
 public:
  explicit LoggingPlugin(std::vector<int32_t>* sessions)
      : CRF_OESPlugin(oes_version::kV4), sessions_(sessions) {
    oes_name_ = "Demo";
  }
  bool Load(std::unique_ptr<SignLibrary>) override { return true; }
  void Unload() override { Log(2, "unloaded"); }
  int32_t GetSealList(int32_t session, std::vector<std::string>*) override {
    sessions_->push_back(session);
    Log(2, "list " + std::to_string(session));
    return 0;
  }

 private:
  std::vector<int32_t>* const sessions_;
};

struct Frame {
  FrameKind kind;
  uint64_t call;
  std::string text;  // of a log frame
  bool operator==(const Frame&) const = default;
};

Frame ReadFrame(FrameReader& reader) {
  FrameHeader header{};
  std::string payload;
  if (!ReadRequest(reader, &header, &payload)) return {FrameKind::kRequest, 0, "(none)"};
  std::string text = header.kind == FrameKind::kLog ? payload.substr(sizeof(uint64_t)) : "";
  return {header.kind, header.call, text};
}

// With one parallel call the provider sees the calls in the order they
// came, each call's log frame goes ahead of its reply, and both carry the
// call's number; loading and unloading lines carry theirs.
TEST(ProviderHostTest, OneCallAtATimeInArrivalOrderWithItsOwnNumber) {
  int server = -1, host = -1;
  platform::SystemError error;
  ASSERT_TRUE(platform::CreateSocketPair(&server, &host, &error)) << error.text;
  std::vector<int32_t> sessions;
  std::thread serving([&] {
    ServeProvider(host,
                  [&](const ProviderLoadRequest&, LogCallback log, ProviderLoadReport* report) {
                    auto adapter = std::make_unique<LoggingPlugin>(&sessions);
                    adapter->SetLogCallback(log);
                    log(2, "loading");
                    report->opened = report->loaded = true;
                    return std::unique_ptr<CRF_OESPlugin>(std::move(adapter));
                  });
    platform::ShutdownSending(host);
  });

  // Every request at once, before any reply is read.
  constexpr uint64_t kLoadCall = 5;
  OutgoingFrame load(FrameKind::kRequest, static_cast<uint32_t>(Operation::kLoad), kLoadCall);
  ProviderLoadRequest load_request;
  load_request.parallel_calls = 1;
  WireValue<ProviderLoadRequest>::Put(load, load_request);
  SendFrame(server, load);
  const std::vector<int32_t> sent = {30, 10, 20, 50, 40};
  for (size_t i = 0; i < sent.size(); ++i) {
    OutgoingFrame request(FrameKind::kRequest, static_cast<uint32_t>(Operation::GetSealList),
                          100 + i);
    operation_codec::PutQuestion(request, nullptr);
    std::vector<std::string>* no_list = nullptr;
    auto arguments = std::forward_as_tuple(sent[i], no_list);
    decltype(operation_codec::CodecOf(&CRF_OESPlugin::GetSealList))::PutRequest(request, arguments);
    SendFrame(server, request);
  }
  platform::ShutdownSending(server);

  FrameReader reader(server);
  std::vector<Frame> frames;
  for (;;) {
    Frame frame = ReadFrame(reader);
    if (frame.text == "(none)") break;
    frames.push_back(frame);
  }
  serving.join();
  platform::CloseDescriptor(server);
  platform::CloseDescriptor(host);

  std::vector<Frame> expected = {{FrameKind::kLog, kLoadCall, "loading"},
                                 {FrameKind::kReply, kLoadCall, ""}};
  for (size_t i = 0; i < sent.size(); ++i) {
    expected.push_back({FrameKind::kLog, 100 + i, "list " + std::to_string(sent[i])});
    expected.push_back({FrameKind::kReply, 100 + i, ""});
  }
  expected.push_back({FrameKind::kLog, kNoCall, "unloaded"});
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(sessions, sent);
}

}  // namespace
