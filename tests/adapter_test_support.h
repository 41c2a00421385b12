// Test support for the provider adapters: the fixture that loads an adapter
// from a scriptable test provider, the log lines and record lines the
// adapters and the test providers write, requests with typical values, and a
// set of outputs of every kind that shows which ones an operation wrote.
// Test-only; not thread-safe.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "library/sign_library.h"
#include "tests/log_recorder.h"
#include "tests/test_provider.h"

namespace adapter_test {

using Line = LogRecorder::Line;

// The session number the tests pass to session-taking operations.
constexpr int32_t kSession = 5;

// The library at `path`, opened as the registry opens a provider's library
// before the adapter's Load takes it over (registry/provider_opening.cc).
inline std::unique_ptr<SignLibrary> OpenedLibrary(const std::string& path) {
  auto library =
      std::make_unique<SignLibrary>(path, std::filesystem::path(path).filename().string());
  EXPECT_TRUE(library->Open()) << library->LastError();
  return library;
}

// The base of every adapter test: a scriptable test provider (tests/test_provider.h)
// that the test loads its adapter from, and the record of what it received.
class ScriptedProviderTest : public ::testing::Test {
 protected:
  // Scripts the test provider library at `path` and loads `adapter` from it,
  // logging to the recorder; the log and the provider's record are empty
  // afterwards.
  void LoadFrom(CRF_OESPlugin& adapter, const std::string& path, const std::string& script) {
    provider_ = std::make_unique<TestProvider>(path);
    ASSERT_TRUE(provider_->Script(script));
    adapter.SetLogCallback(&LogRecorder::Callback);
    adapter.SetOESPath(path);
    ASSERT_TRUE(adapter.Load(OpenedLibrary(path)));
    provider_->TakeRecord();
    LogRecorder::Clear();
  }

  // A new script for the loaded provider, for the next case of a table.
  void Script(const std::string& script) {
    ASSERT_TRUE(provider_->Script(script));
    LogRecorder::Clear();
  }

  // The calls the provider received since the last look.
  std::vector<std::string> Calls() { return provider_->TakeRecord(); }

  std::unique_ptr<TestProvider> provider_;
};

const std::vector<std::string> kQueryTraces = {" first begin", " first end", " second begin",
                                               " second end"};
const std::vector<std::string> kOnceTraces = {" begin", " end"};

// The level 2 trace lines `label` + each suffix.
inline std::vector<Line> Traces(const std::string& label,
                                const std::vector<std::string>& suffixes) {
  std::vector<Line> lines;
  for (const std::string& suffix : suffixes) lines.push_back({2, label + suffix});
  return lines;
}

inline std::vector<Line> Concat(std::vector<Line> first, const std::vector<Line>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The error line of a failed call of `function` of the provider `provider`.
inline std::string ProviderErrorLine(const std::string& provider, const std::string& function,
                                     int code, const std::string& message) {
  return "Call OES plugin (" + provider + ") fun (" + function + ") error, ErrorCode(" +
         std::to_string(code) + "),ErrorMsg: " + message;
}

inline std::string NotUtf8Line(const std::string& text) {
  return text + " Is Not Valid UTF-8 String";
}

// The record line of a query's second call, from that of its first call, when
// every output reported `length`.
inline std::string SecondCall(std::string first_call, int length) {
  const std::string absent = "out(null,0)";
  const std::string present = "out(buf," + std::to_string(length) + ")";
  for (size_t at = first_call.find(absent); at != std::string::npos;
       at = first_call.find(absent, at + present.size())) {
    first_call.replace(at, absent.size(), present);
  }
  return first_call;
}

inline std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

inline std::string Bytes(const OwnedBuffer& buffer, int length) {
  return std::string(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(length));
}

inline const unsigned char* Data(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

inline SignRequest ASignRequest() {
  SignRequest request;
  request.SealID = "seal-1";
  request.DocProperty = "doc";
  request.DigestData = "dig";
  return request;
}

inline VerifyRequest AVerifyRequest() {
  VerifyRequest request;
  request.DigestData = "dig";
  request.SignatureValue = "sig";
  return request;
}

// Every field of SignatureInfo, in declaration order.
const std::vector<std::string SignatureInfo::*> kInfoFields = {
    &SignatureInfo::SealID,           &SignatureInfo::Version,      &SignatureInfo::VenderID,
    &SignatureInfo::SealData,         &SignatureInfo::SealType,     &SignatureInfo::SealName,
    &SignatureInfo::SealSignCertList, &SignatureInfo::ValidStart,   &SignatureInfo::ValidEnd,
    &SignatureInfo::CreateDate,       &SignatureInfo::SealSignCert, &SignatureInfo::SealSignMethod,
    &SignatureInfo::SealSignature,    &SignatureInfo::AuthCert,     &SignatureInfo::AuthDate,
    &SignatureInfo::AuthSignMethod,   &SignatureInfo::SignMethod,   &SignatureInfo::SignValue,
    &SignatureInfo::SignTime,         &SignatureInfo::DigestValue,  &SignatureInfo::DocProperty,
    &SignatureInfo::SignCert,         &SignatureInfo::SignVersion,
};

constexpr const char* kUntouched = "untouched";

// Outputs of every kind, holding values no provider answer here produces, so
// a test sees which ones an operation wrote.
struct Outputs {
  Outputs() {
    for (auto field : kInfoFields) info.*field = kUntouched;
  }
  int32_t session = -1;
  int32_t handle_i = -2;
  int32_t handle = -3;
  std::string text = kUntouched;
  std::string text2 = kUntouched;
  std::string text3 = kUntouched;
  std::vector<std::string> list = {kUntouched};
  SignatureInfo info;
  SealImage image = {kUntouched, kUntouched, -4, -5};
  OwnedBuffer buffer;
  OwnedBuffer buffer2;
  int length = -6;
  int length2 = -7;
  int32_t width = -8;
  int32_t height = -9;
};

// The texts, lists, records and buffers of `outputs` are as constructed.
inline void ExpectTextsUntouched(const Outputs& outputs) {
  using ::testing::ElementsAre;
  EXPECT_EQ(outputs.text, kUntouched);
  EXPECT_EQ(outputs.text2, kUntouched);
  EXPECT_EQ(outputs.text3, kUntouched);
  EXPECT_THAT(outputs.list, ElementsAre(kUntouched));
  for (auto field : kInfoFields) EXPECT_EQ(outputs.info.*field, kUntouched);
  EXPECT_EQ(outputs.image.SealPictureType, kUntouched);
  EXPECT_EQ(outputs.image.SealPictureData, kUntouched);
  EXPECT_EQ(outputs.image.SealPictureWidth, -4);
  EXPECT_EQ(outputs.image.SealPictureHeight, -5);
  EXPECT_EQ(outputs.buffer, nullptr);
  EXPECT_EQ(outputs.buffer2, nullptr);
}

// `actual` holds what `expected` does: every number and text, and the
// bytes of its buffers (none where `expected` has none).
inline void ExpectSameOutputs(const Outputs& actual, const Outputs& expected) {
  EXPECT_EQ(actual.session, expected.session);
  EXPECT_EQ(actual.handle_i, expected.handle_i);
  EXPECT_EQ(actual.handle, expected.handle);
  EXPECT_EQ(actual.text, expected.text);
  EXPECT_EQ(actual.text2, expected.text2);
  EXPECT_EQ(actual.text3, expected.text3);
  EXPECT_EQ(actual.list, expected.list);
  for (size_t i = 0; i < kInfoFields.size(); ++i) {
    EXPECT_EQ(actual.info.*kInfoFields[i], expected.info.*kInfoFields[i])
        << "SignatureInfo field " << i;
  }
  EXPECT_EQ(actual.image.SealPictureType, expected.image.SealPictureType);
  EXPECT_EQ(actual.image.SealPictureData, expected.image.SealPictureData);
  EXPECT_EQ(actual.image.SealPictureWidth, expected.image.SealPictureWidth);
  EXPECT_EQ(actual.image.SealPictureHeight, expected.image.SealPictureHeight);
  EXPECT_EQ(actual.length, expected.length);
  EXPECT_EQ(actual.length2, expected.length2);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  const auto bytes = [](const OwnedBuffer& buffer, int length) {
    return buffer == nullptr ? std::string("(none)") : Bytes(buffer, std::max(length, 0));
  };
  EXPECT_EQ(bytes(actual.buffer, actual.length), bytes(expected.buffer, expected.length));
  EXPECT_EQ(bytes(actual.buffer2, actual.length2), bytes(expected.buffer2, expected.length2));
}

// Every output of `outputs` is as constructed.
inline void ExpectAllUntouched(const Outputs& outputs) { ExpectSameOutputs(outputs, Outputs()); }

}  // namespace adapter_test
