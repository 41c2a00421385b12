// The body-to-reply path without HTTP: what reaches xmlrpc-c's parser, what
// reaches a method, and the faults for everything refused before.
#include "rpc/call_processor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/xmlrpc_response_text.h"

namespace {

// Records every call it gets and answers with the number of named members.
class CountingMethod : public IServerMethod {
 public:
  // Counts what decoding made of the params, not what the XML held: 5,000 struct members arrive as
  // 5,000, but one array of 5,000 elements as a single member. The fields need no lock, since
  // Process returns only after Execute has ended, on the executor too.
  void Execute(void*, IRPCParams& request, IRPCParams& reply) override {
    ++calls;
    thread = std::this_thread::get_id();
    reply.AddKeyValueInt("Members", static_cast<std::int32_t>(request.members().size()));
  }
  int calls = 0;
  std::thread::id thread;
};

// Pastes the method name and params in unescaped, so a case can send unfinished or unusual markup
// on purpose; a name holding '<' or '&' would change the shape of the request. The declaration
// comes first, where XML requires it, and a case may replace it.
std::string Call(std::string_view method, std::string_view params,
                 std::string_view declaration = "<?xml version='1.0'?>") {
  return std::string(declaration) + "<methodCall><methodName>" + std::string(method) +
         "</methodName><params>" + std::string(params) + "</params></methodCall>";
}

// One struct param of `count` members (keys k0, k1, ...).
std::string StructParam(std::size_t count) {
  // The numbered names keep the members distinct, so the method's count can be compared with
  // `count`. A value without a type element is a string in XML-RPC, which keeps thousands of
  // members short.
  std::string param = "<param><value><struct>";
  for (std::size_t i = 0; i < count; ++i) {
    param += "<member><name>k" + std::to_string(i) + "</name><value>v</value></member>";
  }
  return param + "</struct></value></param>";
}

// One array param of `count` elements.
std::string ArrayParam(std::size_t count) {
  std::string param = "<param><value><array><data>";
  for (std::size_t i = 0; i < count; ++i) param += "<value>v</value>";
  return param + "</data></array></value></param>";
}

// The body of the UTF-16 attack on the nesting check: an ASCII declaration
// switching the parser to UTF-16, then elements whose names hold U+0122,
// whose low byte is a quote to a byte scanner, nested 5,000 deep.
std::string Utf16NestingBody() {
  std::u16string elements;
  for (int level = 0; level < 5000; ++level) elements += u"<\u0122>";
  std::string body = "<?xml version='1.0' encoding='UTF-16'?>";
  for (const char16_t unit : elements) {
    // Low byte first: '<' becomes 3C 00 and U+0122 becomes 22 01. Refusal tests the encoding
    // before the nesting, so this body is expected to end as -503 and not as -509, deep as it is.
    body += static_cast<char>(unit & 0xFF);
    body += static_cast<char>(unit >> 8);
  }
  return body;
}

class CallProcessorTest : public ::testing::Test {
 protected:
  CallProcessorTest() {
    // The table takes ownership, so the plain pointer is taken before the move; it stays valid
    // because moving a unique_ptr does not move the object. Each test gets a new fixture, and so a
    // call count that starts at zero.
    auto method = std::make_unique<CountingMethod>();
    method_ = method.get();
    methods_.emplace("Count", std::move(method));
  }

  MethodTable methods_;
  CountingMethod* method_;
};

TEST_F(CallProcessorTest, RefusedBodiesNeverReachTheMethod) {
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;
  };
  // The expected codes also tell which stage refused: -503 the encoding check or the parser, -509
  // the bounds check, -506 Admit. Struct members and array elements share one bound, so 2,500
  // members and 2,501 elements, each few enough alone, make 5,001 and are refused. The zero-byte
  // case gives its length because a plain literal would end at the zero. "count" is unknown
  // because the table's names are compared with case.
  const std::vector<Case> cases = {
      {"UTF-16 elements nested past the check", Utf16NestingBody(), "fault:-503"},
      {"declared UTF-16", Call("Count", "", "<?xml version='1.0' encoding='UTF-16'?>"),
       "fault:-503"},
      {"declared ISO-8859-1", Call("Count", "", "<?xml version='1.0' encoding='ISO-8859-1'?>"),
       "fault:-503"},
      {"UTF-16 byte-order mark", "\xFF\xFE" + Call("Count", ""), "fault:-503"},
      {"zero byte", Call("Count", std::string("<param><value>a\0b</value></param>", 34)),
       "fault:-503"},
      {"a thousand nested arrays",
       Call("Count",
            [] {
              // 3,000 elements open below the param, far past kMaxElementDepth. None is closed, so
              // a parser would call the text malformed (-503); the expected -509 shows that the
              // bounds check answered first.
              std::string param = "<param>";
              for (int i = 0; i < 1000; ++i) param += "<value><array><data>";
              return param;
            }()),
       "fault:-509"},
      {"document type", "<!DOCTYPE a>" + Call("Count", ""), "fault:-509"},
      {"one member too many", Call("Count", StructParam(CallProcessor::kMaxItems + 1)),
       "fault:-509"},
      {"one array element too many", Call("Count", ArrayParam(CallProcessor::kMaxItems + 1)),
       "fault:-509"},
      {"members and elements together too many",
       Call("Count", StructParam(CallProcessor::kMaxItems / 2) +
                         ArrayParam(CallProcessor::kMaxItems / 2 + 1)),
       "fault:-509"},
      {"member name too long",
       Call("Count", "<param><value><struct><member><name>" +
                         std::string(CallProcessor::kMaxNameBytes + 1, 'n') +
                         "</name><value>v</value></member></struct></value></param>"),
       "fault:-509"},
      {"malformed XML", "<methodCall><methodName>Count</method", "fault:-503"},
      {"unknown method", Call("count", ""), "fault:-506"},
      // xmlrpc-c's own methods are not served, a batch of calls least of all.
      {"system.multicall",
       Call("system.multicall",
            "<param><value><array><data><value><struct><member><name>methodName</name>"
            "<value>Count</value></member><member><name>params</name><value><array><data/>"
            "</array></value></member></struct></value></data></array></value></param>"),
       "fault:-506"},
      {"system.shutdown", Call("system.shutdown", "<param><value>bye</value></param>"),
       "fault:-506"},
      {"system.listMethods", Call("system.listMethods", ""), "fault:-506"},
      {"system.methodExist", Call("system.methodExist", "<param><value>Count</value></param>"),
       "fault:-506"},
      {"system.methodHelp", Call("system.methodHelp", "<param><value>Count</value></param>"),
       "fault:-506"},
      {"system.methodSignature",
       Call("system.methodSignature", "<param><value>Count</value></param>"), "fault:-506"},
      {"system.capabilities", Call("system.capabilities", ""), "fault:-506"},
      {"system.getCapabilities", Call("system.getCapabilities", ""), "fault:-506"},
  };
  const CallProcessor processor(methods_, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(RenderResponse(processor.Process(c.body)), c.outcome) << c.name;
  }
  // The fault codes alone would not prove this: a method that ran and then failed would also leave
  // a fault in the reply.
  EXPECT_EQ(method_->calls, 0);
}

TEST_F(CallProcessorTest, RequestsWithinEveryBoundAreServed) {
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;
  };
  // The other side of the bounds tested above: exactly kMaxItems members or elements and a name of
  // exactly kMaxNameBytes must pass, so a comparison that is off by one fails in one test or the
  // other.
  const std::vector<Case> cases = {
      {"no params", Call("Count", ""), "{Members=i:0}"},
      {"declared UTF-8 after a byte-order mark",
       "\xEF\xBB\xBF" + Call("Count", "", "<?xml version='1.0' encoding='utf-8'?>"),
       "{Members=i:0}"},
      {"members at the bound", Call("Count", StructParam(CallProcessor::kMaxItems)),
       "{Members=i:" + std::to_string(CallProcessor::kMaxItems) + "}"},
      {"array elements at the bound", Call("Count", ArrayParam(CallProcessor::kMaxItems)),
       "{Members=i:1}"},
      {"member name at the bound",
       Call("Count", "<param><value><struct><member><name>" +
                         std::string(CallProcessor::kMaxNameBytes, 'n') +
                         "</name><value>v</value></member></struct></value></param>"),
       "{Members=i:1}"},
  };
  const CallProcessor processor(methods_, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(RenderResponse(processor.Process(c.body)), c.outcome) << c.name;
  }
  // Each request is one call, so the count must equal the number of cases; a method run twice for
  // one body would show here and not in the replies.
  EXPECT_EQ(method_->calls, static_cast<int>(cases.size()));
}

// The fault's text, or "no fault".
std::string FaultText(const std::string& body) {
  xmlrpc_env env;
  xmlrpc_env_init(&env);
  xmlrpc_value* result = nullptr;
  int code = 0;
  // Both outputs start as null, so the code below can tell which of them the parser set and
  // release only that one.
  const char* text = nullptr;
  xmlrpc_parse_response2(&env, body.data(), body.size(), &result, &code, &text);
  std::string out = "no fault";
  if (text != nullptr) {
    out = text;
    // xmlrpc_parse_response2 hands over a malloc'ed string typed as const, which the caller must
    // free; it is copied into `out` first.
    std::free(const_cast<char*>(text));
  }
  if (result != nullptr) xmlrpc_DECREF(result);
  xmlrpc_env_clean(&env);
  return out;
}

TEST_F(CallProcessorTest, AnUnknownMethodsFaultQuotesOnlyTheStartOfItsName) {
  // The cases stand around this bound of 64 bytes: 64 are quoted whole, 65 become 64 and "...".
  // With 63 letters and a two-byte one, a cut at 64 would split that letter and leave invalid
  // UTF-8 in the fault, so the quote is expected to stop at 63.
  const std::size_t quoted = CallProcessor::kQuotedNameBytes;
  // XML allows a bare '>' in text, so Call can send this name as it is. Quoted in full it would
  // grow to 4 MiB, since each '>' is written as "&gt;"; cut to 64 it takes 256 bytes, which leaves
  // the rest of the 1,024 for the envelope of the fault.
  const std::string huge(1 << 20, '>');
  const std::string two_byte_letter = "\xC3\xA9";  // U+00E9
  const struct {
    const char* label;
    std::string name;
    std::string text;
  } cases[] = {
      {"short", "count", "Unknown method: count"},
      {"at the bound", std::string(quoted, 'x'), "Unknown method: " + std::string(quoted, 'x')},
      {"one byte past", std::string(quoted + 1, 'x'),
       "Unknown method: " + std::string(quoted, 'x') + "..."},
      {"a letter across the bound", std::string(quoted - 1, 'x') + two_byte_letter,
       "Unknown method: " + std::string(quoted - 1, 'x') + "..."},
      {"a mebibyte of '>'", huge, "Unknown method: " + std::string(quoted, '>') + "..."},
  };
  const CallProcessor processor(methods_, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string reply = processor.Process(Call(c.name, ""));
    EXPECT_EQ(RenderResponse(reply), "fault:-506");
    EXPECT_EQ(FaultText(reply), c.text);
    // Escaped, the quote is at most four times the bytes quoted.
    EXPECT_LT(reply.size(), 1024u);
  }
}

TEST_F(CallProcessorTest, ExecuteRunsOnTheExecutorWhenOneIsGiven) {
  {
    const CallProcessor in_place(methods_, nullptr);
    EXPECT_EQ(RenderResponse(in_place.Process(Call("Count", ""))), "{Members=i:0}");
    EXPECT_EQ(method_->thread, std::this_thread::get_id());
  }
  // Declared before the processor, which keeps a pointer to it, and so destroyed after it.
  CallExecutor executor;
  const CallProcessor processor(methods_, &executor);
  EXPECT_EQ(RenderResponse(processor.Process(Call("Count", ""))), "{Members=i:0}");
  // The first half left this thread's id in the field, so the check passes only if the second call
  // ran and did so on another thread.
  EXPECT_NE(method_->thread, std::this_thread::get_id());
}

}  // namespace
