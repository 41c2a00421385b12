// Test support for the RPC handlers: requests written as short member lists,
// replies turned into comparable member lists, and a fixture that places fake
// providers in a registry of its own, sends the log to a file of its own and
// captures standard output around each handler call.
// Test-only; not thread-safe (the log and stdout are global).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "handlers/handlers.h"
#include "registry/sign_wrapper.h"
#include "rpc/rpc_library.h"
#include "tests/fake_plugin.h"
#include "tests/log_file_reader.h"
#include "tests/scratch_folder.h"
#include "util/logging.h"

namespace handler_test {

using Handler = RpcHandler;

// Every handler by its method name, built from the one method list.
inline const std::map<std::string, Handler>& HandlersByName() {
  static const std::map<std::string, Handler> handlers = {
#define RPC_METHOD(name) {#name, &Handle##name},
#include "handlers/rpc_methods.def"
#undef RPC_METHOD
  };
  return handlers;
}

// One member of a request or a reply, in a form that can be copied and
// compared. kind: 'i' integer, 'b' boolean, 't' text, 's' stream, 'l' list.
// `key` is empty for a positional member.
struct Member {
  std::string key;
  char kind;
  std::string value;               // decimal, "true"/"false", or the bytes
  std::vector<std::string> items;  // the elements of a list
  bool operator==(const Member&) const = default;
  friend void PrintTo(const Member& member, std::ostream* out) {
    *out << (member.key.empty() ? "<positional>" : member.key) << ":" << member.kind << "=\""
         << member.value << "\"";
    if (member.kind == 'l') {
      *out << "[";
      for (const std::string& item : member.items) *out << "\"" << item << "\" ";
      *out << "]";
    }
  }
};

inline Member Int(std::string key, int32_t value) {
  return {std::move(key), 'i', std::to_string(value), {}};
}
inline Member Bool(bool value) { return {"", 'b', value ? "true" : "false", {}}; }
inline Member Text(std::string key, std::string value) {
  return {std::move(key), 't', std::move(value), {}};
}
inline Member Stream(std::string key, std::string value) {
  return {std::move(key), 's', std::move(value), {}};
}
inline Member List(std::vector<std::string> items) { return {"", 'l', "", std::move(items)}; }
// A positional text (request only).
inline Member Positional(std::string value) { return {"", 't', std::move(value), {}}; }
// StatusCode and StatusMsg.
inline std::vector<Member> Status(int32_t code, std::string message = "") {
  return {Int("StatusCode", code), Text("StatusMsg", std::move(message))};
}
// The four picture members of GetSealImage and GetSignImage, in reply order.
inline std::vector<Member> Picture(std::string data, std::string type, int32_t height,
                                   int32_t width) {
  return {Stream("SealPictureData", std::move(data)), Text("SealPictureType", std::move(type)),
          Int("SealPictureHeight", height), Int("SealPictureWidth", width)};
}
// Concatenation, for replies built from parts.
inline std::vector<Member> operator+(std::vector<Member> first, const std::vector<Member>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

inline IRPCValue ValueOf(const Member& member) {
  switch (member.kind) {
    case 'i':
      return IRPCValue::Int(std::stoi(member.value));
    case 'b':
      return IRPCValue::Bool(member.value == "true");
    case 't':
      return IRPCValue::Text(member.value);
    case 's':
      return IRPCValue::Stream(member.value);
    case 'l':
      return IRPCValue::List(member.items);
  }
  return IRPCValue::None();
}

inline IRPCParams MakeRequest(const std::vector<Member>& members) {
  IRPCParams request;
  for (const Member& member : members) {
    if (member.key.empty()) {
      request.AddPositional(ValueOf(member));
    } else {
      request.AddNamed(member.key, ValueOf(member));
    }
  }
  return request;
}

inline std::vector<Member> Describe(const IRPCParams& reply) {
  std::vector<Member> members;
  for (const IRPCParams::Member& member : reply.members()) {
    const IRPCValue& value = member.value;
    Member described{member.key, '?', "", {}};
    switch (value.kind()) {
      case IRPCValue::Kind::kInt:
        described.kind = 'i';
        described.value = std::to_string(value.GetInt());
        break;
      case IRPCValue::Kind::kBool:
        described.kind = 'b';
        described.value = value.GetBool() ? "true" : "false";
        break;
      case IRPCValue::Kind::kText:
        described.kind = 't';
        described.value = std::string(value.bytes());
        break;
      case IRPCValue::Kind::kStream:
        described.kind = 's';
        described.value = std::string(value.bytes());
        break;
      case IRPCValue::Kind::kList:
        described.kind = 'l';
        described.items = value.list();
        break;
      case IRPCValue::Kind::kNone:
        break;
    }
    members.push_back(std::move(described));
  }
  return members;
}

inline LogLine Error(std::string message) { return {"ERROR", std::move(message)}; }
inline LogLine Warn(std::string message) { return {"WARN", std::move(message)}; }
inline LogLine Info(std::string message) { return {"INFO", std::move(message)}; }

// What one handler call produced.
struct Outcome {
  std::vector<Member> reply;
  std::string stdout_text;
  std::vector<LogLine> log;  // the lines this call added
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    log_path_ = scratch_.path() + "/handlers.log";
    SetupLogging(log_path_);
    saved_check_utf8_ = CheckUTF8;
    CheckUTF8 = 0;
    testing::internal::CaptureStdout();  // the registry prints its work path
    registry_ = std::make_unique<SignWrapper>();
    testing::internal::GetCapturedStdout();
    // Handlers are tested over fake providers; a folder scan would only add
    // its own standard-output lines.
    registry_->SetScanEnabled(false);
    handed_registry_ = registry_.get();
  }

  void TearDown() override {
    handed_registry_ = nullptr;
    registry_.reset();
    CheckUTF8 = saved_check_utf8_;
  }

  // Enters a fake provider; the registry owns it, the pointer is borrowed.
  FakePlugin* AddFake(const std::string& name, int32_t oes_version = 4) {
    auto adapter = std::make_unique<FakePlugin>(name, oes_version);
    FakePlugin* borrowed = adapter.get();
    EXPECT_TRUE(registry_->EnterPlugin(std::move(adapter)));
    return borrowed;
  }

  // Calls the handler of `method` and collects its reply, what it wrote to
  // standard output and the log lines it added. `caller_user` is the user
  // the request comes from (IRPCParams::caller_user); none by default.
  Outcome Call(const std::string& method, const std::vector<Member>& request_members,
               std::optional<uint32_t> caller_user = std::nullopt) {
    const auto found = HandlersByName().find(method);
    EXPECT_NE(found, HandlersByName().end()) << method;
    if (found == HandlersByName().end()) return {};
    IRPCParams request = MakeRequest(request_members);
    request.set_caller_user(caller_user);
    IRPCParams reply;
    const size_t log_lines_before = ReadLog().size();
    testing::internal::CaptureStdout();
    found->second(handed_registry_, request, reply);
    Outcome outcome;
    outcome.stdout_text = testing::internal::GetCapturedStdout();
    outcome.reply = Describe(reply);
    std::vector<LogLine> log = ReadLog();
    outcome.log.assign(log.begin() + static_cast<std::ptrdiff_t>(log_lines_before), log.end());
    return outcome;
  }

  // Every line of this test's log file.
  std::vector<LogLine> ReadLog() const { return ReadLogFile(log_path_); }

  // The whole log file as bytes.
  std::string LogBytes() const {
    std::ifstream file(log_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  ScratchFolder scratch_;
  std::string log_path_;
  std::unique_ptr<SignWrapper> registry_;
  // What the method objects hand the handlers: the registry, or null to see
  // how handlers answer without one.
  SignWrapper* handed_registry_ = nullptr;
  int32_t saved_check_utf8_ = 0;
};

}  // namespace handler_test
