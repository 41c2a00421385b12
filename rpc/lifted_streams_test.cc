// Large base64 values taken out of a body before parsing: which texts are
// lifted, and that every stream reaches the method with the bytes the
// client sent, lifted or not.
#include "rpc/lifted_streams.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rpc/call_processor.h"
#include "rpc/xmlrpc_codec.h"

namespace {

// `size` bytes that cover every byte value.
std::string Payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Standard base64 of `bytes` (xmlrpc-c's encoder), with `line_end` after
// every 76 characters.
std::string Base64(std::string_view bytes, std::string_view line_end = "") {
  XmlrpcEnv env;
  const std::string line = TakeBlock(xmlrpc_base64_encode_without_newlines(
      env.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (line_end.empty()) return line;
  std::string text;
  for (std::size_t at = 0; at < line.size(); at += 76) {
    text += line.substr(at, 76);
    if (at + 76 <= line.size()) text += line_end;
  }
  return text;
}

std::string Member(std::string_view name, std::string_view value_xml) {
  return "<member><name>" + std::string(name) + "</name><value>" + std::string(value_xml) +
         "</value></member>";
}

std::string Base64Member(std::string_view name, std::string_view text) {
  return Member(name, "<base64>" + std::string(text) + "</base64>");
}

std::string Call(std::string_view struct_members, std::string_view more_params = "") {
  return "<?xml version='1.0'?><methodCall><methodName>Keep</methodName><params><param><value>"
         "<struct>" +
         std::string(struct_members) + "</struct></value></param>" + std::string(more_params) +
         "</params></methodCall>";
}

// Keeps the bytes of every named member of its last call.
class KeepingMethod : public IServerMethod {
 public:
  void Execute(void*, IRPCParams& request, IRPCParams& reply) override {
    kept.clear();
    for (const IRPCParams::Member& member : request.members()) {
      if (member.named) kept[member.key] = std::string(member.value.bytes());
    }
    reply.AddKeyValueInt("Kept", static_cast<std::int32_t>(kept.size()));
  }
  std::map<std::string, std::string> kept;
};

TEST(LiftedStreamsTest, LiftsOnlyPlainBase64TextsOfTheLeastSize) {
  const std::string payload = Payload(300);
  struct Case {
    const char* name;
    std::string xml;
    bool lifted;
  };
  const std::vector<Case> cases = {
      {"one line", Base64Member("a", Base64(payload)), true},
      {"lines ending in line feeds", Base64Member("a", Base64(payload, "\n")), true},
      {"spaces and tabs", Base64Member("a", " \t" + Base64(payload) + "\n "), true},
      {"shorter than the least size", Base64Member("a", Base64(payload.substr(0, 6))), false},
      {"carriage returns", Base64Member("a", Base64(payload, "\r\n")), false},
      {"a character reference", Base64Member("a", Base64(payload, "&#10;")), false},
      {"a comment inside", Base64Member("a", Base64(payload) + "<!-- x -->"), false},
      {"an attribute", Member("a", "<base64 x='1'>" + Base64(payload) + "</base64>"), false},
      {"inside a CDATA section",
       Member("a", "<string><![CDATA[<base64>" + Base64(payload) + "</base64>]]></string>"), false},
      {"inside a comment", "<!--<base64>" + Base64(payload) + "</base64>-->", false},
  };
  for (const Case& c : cases) {
    LiftedStreams lifted;
    const std::string body = Call(c.xml);
    const std::string remaining = lifted.Lift(body, 0, 16);
    EXPECT_EQ(remaining != body, c.lifted) << c.name;
    if (c.lifted) {
      EXPECT_LT(remaining.size(), body.size() - 300) << c.name;
    }
  }
}

TEST(LiftedStreamsTest, EveryStreamArrivesWithItsOwnBytesLiftedOrNot) {
  MethodTable methods;
  auto method = std::make_unique<KeepingMethod>();
  KeepingMethod& keeping = *method;
  methods.emplace("Keep", std::move(method));
  const CallProcessor processor(methods, nullptr);
  // Over the least size once encoded.
  const std::size_t big = CallProcessor::kDefaultMinLiftedTextBytes;
  // Payload sizes 1 and 2 past a multiple of 3 end in padding.
  const std::string one = Payload(big), two = Payload(big + 1), three = Payload(big + 2);
  const std::string small = Payload(20);  // as long as a marker
  const std::string body = Call(
      Base64Member("Lines", Base64(one, "\n")) + Base64Member("OneLine", Base64(two)) +
          Base64Member("CarriageReturns", Base64(three, "\r\n")) +
          Base64Member("References", Base64(one, "&#10;")) + Base64Member("Small", Base64(small)) +
          Member("Text", "<string><![CDATA[<base64>" + Base64(two) + "</base64>]]></string>"),
      "<param><value><base64>" + Base64(three, "\n") + "</base64></value></param>");
  processor.Process(body);
  const std::map<std::string, std::string> expected = {
      {"Lines", one},      {"OneLine", two}, {"CarriageReturns", three},
      {"References", one}, {"Small", small}, {"Text", "<base64>" + Base64(two) + "</base64>"},
  };
  ASSERT_EQ(keeping.kept.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(keeping.kept[name] == bytes)
        << name << ": " << keeping.kept[name].size() << " bytes, expected " << bytes.size();
  }
}

// Every `every` characters of `text`, `insert` goes in.
std::string Interleaved(std::string_view text, std::size_t every, std::string_view insert) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += every) {
    out.append(text.substr(at, every)).append(insert);
  }
  return out;
}

// Large texts, some decoded over the body piece by piece and some whole,
// must reach the method exactly as the parser itself decodes them (or fail
// as it does): the server that lifts nothing is the reference.
TEST(LiftedStreamsTest, LiftedTextsDecodeAsTheParserDecodesThem) {
  // Several pieces of the decoding over the body, padded with one "=" and
  // with two.
  const std::string two_padding = Payload(300 * 1024 + 1);
  const std::string one_padding = Payload(300 * 1024 + 2);
  const std::string text = Base64(one_padding);
  const std::string short_payload = Payload(90000 / 4 * 3);
  const std::string one_piece = Payload(64 * 1024 / 4 * 3);  // 64 KiB of text
  struct Case {
    const char* name;
    std::string text;
    const std::string* payload;  // what the client sent, when the text is standard
  };
  const std::vector<Case> cases = {
      {"one line", text, &one_padding},
      {"two padding characters", Base64(two_padding), &two_padding},
      {"line feeds", Base64(one_padding, "\n"), &one_padding},
      {"spaces and tabs at odd places", " " + Interleaved(text, 1001, " \t") + "\n", &one_padding},
      {"one character in each line", Interleaved(Base64(short_payload), 1, "\n"), &short_payload},
      {"a line feed alone after the last group", Base64(one_piece) + "\n", &one_piece},
      {"no padding", text.substr(0, text.find('=')), nullptr},
      {"padding inside", Base64(Payload(100000)) + text, nullptr},
      {"one character short", text.substr(1), nullptr},
  };
  MethodTable lifting_methods, plain_methods;
  auto lifting = std::make_unique<KeepingMethod>();
  auto plain = std::make_unique<KeepingMethod>();
  KeepingMethod& lifted_kept = *lifting;
  KeepingMethod& plain_kept = *plain;
  lifting_methods.emplace("Keep", std::move(lifting));
  plain_methods.emplace("Keep", std::move(plain));
  const CallProcessor lifting_processor(lifting_methods, nullptr, 16);
  const CallProcessor plain_processor(plain_methods, nullptr, SIZE_MAX);
  for (const Case& c : cases) {
    lifted_kept.kept.clear();
    plain_kept.kept.clear();
    const std::string body = Call(Base64Member("Data", c.text) + Member("After", "<i4>7</i4>"));
    EXPECT_EQ(lifting_processor.Process(body), plain_processor.Process(body)) << c.name;
    EXPECT_TRUE(lifted_kept.kept == plain_kept.kept) << c.name;
    if (c.payload != nullptr) {
      EXPECT_TRUE(lifted_kept.kept["Data"] == *c.payload) << c.name;
    }
  }
}

}  // namespace
