// The RPC server end to end over HTTP on a loopback port: request decoding,
// reply encoding, refusals, faults, serial and parallel execution and
// shutdown. A raw socket client lets the tests send exactly the bytes they
// mean (untyped values, wrong paths and hosts, broken XML); replies are
// decoded with xmlrpc-c's parser into a compact text form that the tests
// compare.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <xmlrpc-c/base.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#ifdef _WIN32
#include "platform/windows/runs_on_wine.h"
#endif
#include "rpc/rpc_library.h"
#include "tests/loopback_port.h"
#include "tests/xmlrpc_response_text.h"

namespace {

// ---- a minimal HTTP/1.1 client ----

struct HttpResponse {
  int status = 0;
  // The status line and header lines, still separated by CRLF but without the blank line that ends
  // them.
  std::string headers;
  // Shorter than the announced Content-Length when the connection ended or timed out part way.
  std::string body;
};

class HttpConnection {
 public:
  explicit HttpConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    // Every read gives up in the end, so a server that never answers fails
    // the test instead of hanging it.
#ifdef _WIN32
    const DWORD limit = 30000;  // milliseconds
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
#else
    const timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = fd_ != kNoTestSocket &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~HttpConnection() {
    if (fd_ != kNoTestSocket) CloseTestSocket(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = send(fd_, bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One response; status 0 when the connection ended before a full header.
  HttpResponse Read() {
    HttpResponse response;
    std::size_t header_end;
    // Looks into buffer_ before receiving anything, because the next header may have arrived
    // together with the previous response.
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return response;
    }
    response.headers = buffer_.substr(0, header_end);
    buffer_.erase(0, header_end + 4);
    // In "HTTP/1.1 200 OK" the text after the first space is "200 OK", and atoi stops at the next
    // space, giving 200.
    response.status = std::atoi(response.headers.substr(response.headers.find(' ') + 1).c_str());
    const std::string lower = Lowercase(response.headers);
    // The leading CRLF makes the name match just at the start of a line, not inside another
    // header's name or value.
    const std::size_t length_at = lower.find("\r\ncontent-length:");
    if (length_at == std::string::npos) {
      // With no length given, the body lasts until the server closes the connection or the read
      // limit passes.
      while (Fill()) {
      }
      response.body = std::move(buffer_);
      buffer_.clear();
      return response;
    }
    // 17 is the length of "\r\ncontent-length:", so the number is read from behind the colon;
    // strtoull skips the space before it.
    const std::size_t length = std::strtoull(lower.c_str() + length_at + 17, nullptr, 10);
    while (buffer_.size() < length && Fill()) {
    }
    response.body = buffer_.substr(0, length);
    // Removes this body alone; what follows it belongs to the next pipelined response.
    buffer_.erase(0, std::min(length, buffer_.size()));
    return response;
  }

 private:
  static std::string Lowercase(std::string text) {
    // tolower is undefined for negative values, so a char above 0x7F has to become unsigned first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  bool Fill() {
    char chunk[65536];
    const auto got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

#ifdef _WIN32
  static constexpr int kNoSignal = 0;  // Windows raises no signal on a closed peer
#else
  static constexpr int kNoSignal = MSG_NOSIGNAL;
#endif
  SocketLibraryInUse socket_library_;
  TestSocket fd_;
  bool connected_ = false;
  std::string buffer_;
};

// A POST; `headers` are further header lines, each ending with CRLF.
std::string HttpPost(std::string_view body, std::string_view path = "/RPC2",
                     std::string_view host = "127.0.0.1",
                     std::string_view headers = "Content-Type: text/xml\r\n") {
  std::string request = "POST " + std::string(path) + " HTTP/1.1\r\n";
  // An empty host leaves the line out altogether instead of sending an empty value.
  if (!host.empty()) request += "Host: " + std::string(host) + "\r\n";
  request += std::string(headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             std::string(body);
  return request;
}

// The params are inserted as raw XML without escaping, so callers pass complete param elements and
// can send deliberately odd ones.
std::string CallXml(std::string_view method, std::string_view params = "") {
  return "<?xml version=\"1.0\"?><methodCall><methodName>" + std::string(method) +
         "</methodName><params>" + std::string(params) + "</params></methodCall>";
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. Bytes 00 01 02 give the
// groups 0, 0, 4, 2 and so "AAEC".
std::string Base64Param(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    encoded += kDigits[(group >> 18) & 63];
    encoded += kDigits[(group >> 12) & 63];
    // A short last group is padded: the single byte 01 gives "AQ==", since one byte fills two
    // digits and two bytes fill three.
    encoded += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    encoded += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return "<param><value><base64>" + encoded + "</base64></value></param>";
}

// ---- the server under test ----

using Probe = std::function<void(IRPCParams& request, IRPCParams& reply)>;

// Runs whatever the current test put into `probe`.
class ProbeMethod : public IServerMethod {
 public:
  // Keeps the address and not the function, so a test can change its probe after AddMethod. The
  // Probe object has to outlive the calls made through it.
  explicit ProbeMethod(Probe* probe) : probe_(probe) {}
  void Execute(void*, IRPCParams& request, IRPCParams& reply) override {
    // An empty probe adds nothing to the reply, which the client then sees as an empty struct.
    if (*probe_) (*probe_)(request, reply);
  }

 private:
  Probe* probe_;
};

// Init on a random high port, trying again while ports are taken (tests run
// in parallel processes). Returns the port, 0 when none could be bound.
int InitOnSomePort(IServer* server) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 60000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = ports(random);
    // Relies on a failed Init leaving the server able to try again with another port.
    if (server->Init(std::to_string(port))) return port;
  }
  return 0;
}

constexpr char kAllowedOrigin[] = "http://localhost:3000";

// Gives each test its own server, running Serve on a second thread while the test acts as client.
// Tests assign probe_ between calls, not while one is being answered, because the method reads it
// without a lock.
class RpcServerTest : public ::testing::Test {
 protected:
  // The method and the origins are set up before Init opens the port, and the thread starts last.
  // A failed ASSERT returns early, which leaves serving_ without a thread.
  void SetUp() override {
    server_ = CreateServer();
    server_->AddMethod("Probe", std::make_unique<ProbeMethod>(&probe_));
    ASSERT_TRUE(server_->SetAllowedOrigins({"https://app.example", kAllowedOrigin}));
    port_ = InitOnSomePort(server_);
    ASSERT_NE(port_, 0);
    serving_ = std::thread([this] { server_->Serve(); });
  }

  void TearDown() override {
    // The order matters: Stop makes Serve return, join waits for that, and the server may be
    // destroyed after it. Destroying it earlier would pull it away from under the serving thread.
    server_->Stop();
    // The thread is missing when SetUp stopped early, and joining it then would throw.
    if (serving_.joinable()) serving_.join();
    DestroyServer(server_);
  }

  // Uses a new connection for each request, so a refusal that closes the connection cannot disturb
  // the next one. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  HttpResponse Exchange(const std::string& request) {
    HttpConnection connection(port_);
    EXPECT_TRUE(connection.connected());
    EXPECT_TRUE(connection.Send(request));
    return connection.Read();
  }

  // Calls Probe with the given params and returns the reply's XML.
  std::string CallProbeRaw(std::string_view params = "") {
    const HttpResponse response = Exchange(HttpPost(CallXml("Probe", params)));
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body;
  }

  // The same, rendered.
  std::string CallProbe(std::string_view params = "") {
    return RenderResponse(CallProbeRaw(params));
  }

  // Comes from CreateServer and goes back through DestroyServer, not delete.
  IServer* server_ = nullptr;
  int port_ = 0;
  Probe probe_;
  std::thread serving_;
};

// What a handler would see of one value, through every reading.
std::string Describe(const IRPCValue* value) {
  // Makes a missing member distinct from one that is present but reads as zero or null everywhere.
  if (value == nullptr) return "absent";
  std::string out;
  out += value->IsInt() ? "I" : "-";
  out += value->IsString() ? "S" : "-";
  out += value->IsStream() ? "B" : "-";
  out += " int=" + std::to_string(value->GetInt());
  out += value->GetBool() ? " true" : " false";
  const char* text = value->GetString();
  out += text ? " text=" + std::string(text) : " text=none";
  // Starts at -1 so that "stream=none/0" proves GetStream wrote a zero length for a value that is
  // not a stream.
  int length = -1;
  const unsigned char* bytes = value->GetStream(&length);
  // An empty stream has a non-null pointer and prints as "stream=" with nothing behind it, unlike
  // "none/0".
  out += bytes ? " stream=" + Escape(std::string_view(reinterpret_cast<const char*>(bytes), length))
               : " stream=none/" + std::to_string(length);
  return out;
}

// Each call carries the user of the program that sent it, learnt from the
// connection; the calls of another user's connection carry that user.
TEST_F(RpcServerTest, EveryCallKnowsTheUserOfItsClient) {
  std::mutex mutex;
  std::vector<std::optional<uint32_t>> users;
  probe_ = [&](IRPCParams& request, IRPCParams&) {
    std::lock_guard<std::mutex> lock(mutex);
    users.push_back(request.caller_user());
  };
  {
    HttpConnection connection(port_);
    for (int call = 0; call < 2; ++call) {  // the second on the same connection
      ASSERT_TRUE(connection.Send(HttpPost(CallXml("Probe"))));
      EXPECT_EQ(connection.Read().status, 200);
    }
  }
  std::optional<uint32_t> user = static_cast<uint32_t>(platform::CurrentUserId());
#ifdef _WIN32
  // Wine does not tell a connection's owner (platform/peer_user.h): the
  // user stays unknown there rather than guessed.
  if (RunsOnWine()) user.reset();
#endif
  const std::vector<std::optional<uint32_t>> own = {user, user};
  EXPECT_EQ(users, own);
#ifndef _WIN32
  // Calling as another user: a child that changes its user (POSIX).
  if (geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";

  constexpr uint32_t kNobody = 65534;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    HttpConnection connection(port_);
    _exit(connection.Send(HttpPost(CallXml("Probe"))) && connection.Read().status == 200 ? 0 : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[2], kNobody);
#endif
}

// Members of both struct params are looked up as one set of names, while the other params are
// numbered on their own. The i4 of -7 is the second param in the document, yet it has index 0.
TEST_F(RpcServerTest, RequestMembersFollowDocumentOrderKindsAndCrossKindReads) {
  const std::string params =
      "<param><value><struct>"
      "<member><name>A</name><value><int>5</int></value></member>"
      "<member><name>B</name><value><string>text</string></value></member>"
      "<member><name>C</name><value><base64>AAEC</base64></value></member>"
      "<member><name>D</name><value><boolean>1</boolean></value></member>"
      "<member><name>E</name><value><i4>0</i4></value></member>"
      "<member><name>F</name><value><double>1.5</double></value></member>"
      "</struct></value></param>"
      "<param><value><i4>-7</i4></value></param>"
      "<param><value>untyped</value></param>"
      "<param><value><struct>"
      "<member><name>A</name><value><string>later</string></value></member>"
      "<member><name>G</name><value><array><data><value>x</value></data></array></value></member>"
      "</struct></value></param>"
      "<param><value><base64></base64></value></param>"
      "<param><value><array><data></data></array></value></param>"
      "<param><value><boolean>0</boolean></value></param>";
  std::vector<std::string> seen;
  probe_ = [&seen](IRPCParams& request, IRPCParams&) {
    // Besides the seven names sent, "a" checks that letter case counts and "H" that an unknown
    // name is absent.
    for (const char* key : {"A", "B", "C", "D", "E", "F", "G", "a", "H"}) {
      seen.push_back(std::string(key) + ": " + Describe(request.GetMap(key)));
    }
    // Five params are not structs, so the valid indexes are 0 to 4; the loop also reads one below
    // and one past them.
    for (int index = -1; index <= 5; ++index) {
      seen.push_back(std::to_string(index) + ": " + Describe(request.GetValue(index)));
    }
  };
  EXPECT_EQ(CallProbe(params), "{}");

  const std::vector<std::string> expected = {
      "A: I-- int=5 true text=none stream=none/0",  // first match wins over "later"
      "B: -S- int=0 false text=text stream=none/0",
      "C: --B int=0 false text=none stream=\\x00\\x01\\x02",
      "D: --- int=0 true text=none stream=none/0",
      "E: I-- int=0 false text=none stream=none/0",
      "F: --- int=0 false text=none stream=none/0",
      "G: --- int=0 false text=none stream=none/0",
      "a: absent",
      "H: absent",
      "-1: absent",
      "0: I-- int=-7 true text=none stream=none/0",  // struct params are not positional
      "1: -S- int=0 false text=untyped stream=none/0",
      "2: --B int=0 false text=none stream=",
      "3: --- int=0 false text=none stream=none/0",
      "4: --- int=0 false text=none stream=none/0",
      "5: absent",
  };
  EXPECT_EQ(seen, expected);
}

// With named members alone the reply is a single struct. One positional member is enough to make
// it an array, where each unbroken run of named members becomes one struct: S and M share the
// first, X and Last get their own.
TEST_F(RpcServerTest, ReplyShapeFollowsNamedAndPositionalMembers) {
  struct Case {
    const char* name;
    Probe build;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"empty reply is an empty struct", [](IRPCParams&, IRPCParams&) {}, "{}"},
      {"all named: one struct in the order added",
       [](IRPCParams&, IRPCParams& reply) {
         reply.AddKeyValueInt("StatusCode", -3);
         reply.AddKeyValueString("StatusMsg", "");
         reply.AddKeyValueStream("Alpha", "\0a", 2);
       },
       "{StatusCode=i:-3,StatusMsg=s:,Alpha=64:\\x00a}"},
      {"mixed: array with one struct per run of named members",
       [](IRPCParams&, IRPCParams& reply) {
         reply.AddKeyValueInt("S", 1);
         reply.AddKeyValueString("M", "m");
         auto list = IRPCParams::CreateListParams();
         list->AddString("a", 1);
         list->AddString("bc", 2);
         reply.AddList(std::move(list));
         reply.AddKeyValueString("X", "y");
         reply.AddBool(true);
         reply.AddStream("\x01", 1);
         reply.AddKeyValueInt("Last", 9);
       },
       "[{S=i:1,M=s:m},[s:a,s:bc],{X=s:y},b:1,64:\\x01,{Last=i:9}]"},
      {"positional only", [](IRPCParams&, IRPCParams& reply) { reply.AddBool(false); }, "[b:0]"},
      {"empty list and empty stream",
       [](IRPCParams&, IRPCParams& reply) {
         reply.AddList(IRPCParams::CreateListParams());
         // A null pointer counts as empty even though the length says 4.
         reply.AddStream(nullptr, 4);
       },
       "[[],64:]"},
  };
  for (const Case& c : cases) {
    probe_ = c.build;
    EXPECT_EQ(CallProbe(), c.expected) << c.name;
  }
}

// The type is chosen for each text by its bytes. C4 E3 BA C3 is not UTF-8, because C4 needs a byte
// from 80 to BF after it and E3 is none, so it goes out as base64. The bell character 07 is valid
// UTF-8 but not allowed in XML 1.0.
TEST_F(RpcServerTest, TextsTravelAsStringOnlyWhenValidXmlUtf8ElseAsBase64OfTheSameBytes) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"plain", "{T=s:plain}"},
      {"tab\tlf\n", "{T=s:tab\\x09lf\\x0a}"},
      {"a]]>b<&\"'", "{T=s:a]]>b<&\"'}"},
      {"\xE4\xBD\xA0\xEF\xBF\xBD", "{T=s:\\xe4\\xbd\\xa0\\xef\\xbf\\xbd}"},
      // Valid, but this xmlrpc-c release carries nothing beyond U+FFFF in a string.
      {"\xF0\x9F\x98\x80", "{T=64:\\xf0\\x9f\\x98\\x80}"},
      {"\xC4\xE3\xBA\xC3", "{T=64:\\xc4\\xe3\\xba\\xc3}"},  // GB 18030
      {"bell\x07", "{T=64:bell\\x07}"},
      {"\xC0\x80", "{T=64:\\xc0\\x80}"},           // overlong
      {"\xED\xA0\x80", "{T=64:\\xed\\xa0\\x80}"},  // surrogate
      {"\xEF\xBF\xBF", "{T=64:\\xef\\xbf\\xbf}"},  // U+FFFF
      {std::string("ab\0cd", 5), "{T=s:ab}"},      // a text ends at its first zero byte
  };
  for (const Case& c : cases) {
    // Capturing the case by reference is fine here, as the call is answered before the loop moves
    // on.
    probe_ = [&c](IRPCParams&, IRPCParams& reply) { reply.AddKeyValueString("T", c.text); };
    EXPECT_EQ(CallProbe(), c.expected) << Escape(c.text);
  }

  // A carriage return is sent escaped, so XML parsers keep it (xmlrpc-c's
  // own reader turns it into a line feed, so the raw reply is checked).
  probe_ = [](IRPCParams&, IRPCParams& reply) { reply.AddKeyValueString("T", "a\rb"); };
  EXPECT_NE(CallProbeRaw().find("<string>a&#x0d;b</string>"), std::string::npos);

  probe_ = [](IRPCParams&, IRPCParams& reply) {
    auto list = IRPCParams::CreateListParams();
    list->AddString("ok", 2);
    list->AddString("\xC4\xE3", 2);
    // List items are taken by length and keep their zero bytes. All three bytes arrive, as base64
    // because XML cannot hold a zero; AddKeyValueString would have cut this text to "z".
    list->AddString("z\0z", 3);
    reply.AddList(std::move(list));
    reply.AddKeyValueStream("Zeros", "\0\0x\0", 4);
  };
  EXPECT_EQ(CallProbe(), "[[s:ok,64:\\xc4\\xe3,64:z\\x00z],{Zeros=64:\\x00\\x00x\\x00}]");
}

TEST_F(RpcServerTest, LargeStreamsArriveAndReturnWhole) {
  // 3 MiB is 3145728 bytes, which base64 turns into 4194304 characters.
  std::string bytes(3 << 20, '\0');  // its XML is far above xmlrpc-c's 512 KiB default
  // The term i * 7 repeats after 256 bytes, so by itself it would hide a lost or repeated block.
  // Adding i >> 9 shifts the pattern by one for each 512 bytes: byte 0 is 0, byte 512 is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
  probe_ = [](IRPCParams& request, IRPCParams& reply) {
    int length = 0;
    const unsigned char* data = request.GetValue(0)->GetStream(&length);
    // The data belongs to the request; AddStream copies it into the reply before the handler
    // returns.
    reply.AddStream(data, length);
  };
  EXPECT_EQ(CallProbe(Base64Param(bytes)), "[64:" + Escape(bytes) + "]");
}

// Errors of the XML-RPC layer arrive as a fault inside a response with status 200, whereas
// requests refused at the HTTP level have their own status and no fault to compare.
TEST_F(RpcServerTest, BadRequestsAreRefusedAndTheServerKeepsServing) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* reply;  // rendered reply for status 200
  };
  const std::string probe = CallXml("Probe");
  // A foreign host on an unknown path gives 403 and not 404, so the host is judged before the
  // path. The oversized case announces 67108865 bytes, one more than 64 MiB, and sends five of
  // them: the refusal must come from the header without waiting for the rest.
  const std::vector<Case> cases = {
      {"unknown method", HttpPost(CallXml("NoSuchMethod")), 200, "fault:-506"},
      {"name differing in case", HttpPost(CallXml("probe")), 200, "fault:-506"},
      {"malformed XML", HttpPost("<methodCall><methodName>Probe</method"), 200, "fault:-503"},
      {"wrong path", HttpPost(probe, "/other"), 404, ""},
      {"GET", "GET /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, ""},
      {"foreign host", HttpPost(probe, "/RPC2", "evil.example"), 403, ""},
      {"foreign host with port", HttpPost(probe, "/RPC2", "evil.example:9000"), 403, ""},
      {"foreign host on another path", HttpPost(probe, "/other", "evil.example"), 403, ""},
      {"loopback name as a prefix", HttpPost(probe, "/RPC2", "localhost.evil.example"), 403, ""},
      {"no host header",
       "POST /RPC2 HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(probe.size()) + "\r\n\r\n" + probe,
       403, ""},
      {"oversized body",
       "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
       "Content-Length: 67108865\r\n\r\n<?xml",
       413, ""},
  };
  // Whatever is printed while the bad requests are handled ends up in the capture, and the check
  // at the end expects nothing.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    const HttpResponse response = Exchange(c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(RenderResponse(response.body), c.reply) << c.name;
    }
    EXPECT_EQ(response.headers.find("Access-Control"), std::string::npos) << c.name;
    // A good call after each case shows that this very request did not harm the server.
    EXPECT_EQ(CallProbe(), "{}") << "after " << c.name;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// One param nested `depth` arrays or structs deep around an int.
std::string NestedParam(bool structs, int depth) {
  // Builds both halves level by level. The closing tags of one level are the same as those of any
  // other, so their nesting fits the opening ones at every depth.
  std::string open, close;
  for (int level = 0; level < depth; ++level) {
    open += structs ? "<value><struct><member><name>m</name>" : "<value><array><data>";
    close.insert(0, structs ? "</member></struct></value>" : "</data></array></value>");
  }
  return "<param>" + open + "<value><int>1</int></value>" + close + "</param>";
}

// Separates three outcomes: accepted, parsed but rejected with -503, and turned away before
// parsing with -509. The code in the fault is what tells the last two apart.
TEST_F(RpcServerTest, DeepNestingIsRefusedBeforeParsingAndTheServerKeepsServing) {
  struct Case {
    const char* name;
    std::string params;
    const char* reply;
  };
  // 63 containers and the int inside them make 64 nested values, which pass; one container more
  // does not. An array's opening tags are 20 characters long, so cutting at 20 * 20000 drops every
  // closing tag and ends within the last opening one.
  const std::vector<Case> cases = {
      {"arrays at the library's limit", NestedParam(false, 63), "{}"},
      {"structs at the library's limit", NestedParam(true, 63), "{}"},
      // Refused by the library itself: still shallow enough to be parsed.
      {"arrays past the library's limit", NestedParam(false, 64), "fault:-503"},
      {"structs past the library's limit", NestedParam(true, 64), "fault:-503"},
      // Refused before parsing: these would exhaust a connection thread's stack.
      {"a thousand arrays", NestedParam(false, 1000), "fault:-509"},
      {"a thousand structs", NestedParam(true, 1000), "fault:-509"},
      {"twenty thousand open tags, never closed", NestedParam(false, 20000).substr(0, 20 * 20000),
       "fault:-509"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = Exchange(HttpPost(CallXml("Probe", c.params)));
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(RenderResponse(response.body), c.reply) << c.name;
    EXPECT_EQ(CallProbe(), "{}") << "after " << c.name;
  }
}

// The value of a response header (first match, name in any letter case), or
// "absent".
std::string HeaderValue(const HttpResponse& response, std::string name) {
  // The search runs on a lowercase copy, but the value is cut from the original and keeps its
  // letter case. The positions fit both because lowercasing a byte does not change the length.
  std::string headers = response.headers;
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = headers.find("\r\n" + name + ":");
  if (at == std::string::npos) return "absent";
  // The 3 covers the CR and LF before the name and the colon behind it: for "vary" the search
  // starts 7 characters after the match.
  const std::size_t start = headers.find_first_not_of(' ', at + name.size() + 3);
  const std::size_t end = headers.find("\r\n", start);
  // The last header has no CRLF behind it, since Read cuts the header block there; its value then
  // runs to the end.
  return response.headers.substr(start, end == std::string::npos ? end : end - start);
}

// Browsers send text/plain and form posts to other sites without a preflight, so the content type
// is checked as well as the origin. An allowed origin has to match exactly: other letter case or a
// trailing slash is refused, and it does not excuse a wrong content type.
TEST_F(RpcServerTest, CrossSiteRequestsAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::string headers;
  };
  const std::vector<Case> cases = {
      {"simple POST as text/plain", "Content-Type: text/plain\r\n"},
      {"text/plain from a foreign origin",
       "Content-Type: text/plain\r\nOrigin: http://evil.example\r\n"},
      {"form", "Content-Type: application/x-www-form-urlencoded\r\n"},
      {"multipart form", "Content-Type: multipart/form-data; boundary=b\r\n"},
      {"no Content-Type", ""},
      {"XML from a foreign origin", "Content-Type: text/xml\r\nOrigin: http://evil.example\r\n"},
      {"XML from an opaque origin", "Content-Type: text/xml\r\nOrigin: null\r\n"},
      {"allowed origin in another letter case",
       "Content-Type: text/xml\r\nOrigin: http://LOCALHOST:3000\r\n"},
      {"allowed origin with a path",
       "Content-Type: text/xml\r\nOrigin: http://localhost:3000/\r\n"},
      {"allowed origin, but text/plain",
       "Content-Type: text/plain\r\nOrigin: http://localhost:3000\r\n"},
  };
  int calls = 0;
  probe_ = [&calls](IRPCParams&, IRPCParams&) { ++calls; };
  for (const Case& c : cases) {
    // The host is a loopback address, so the 403 must come from the content type or the origin.
    const HttpResponse response =
        Exchange(HttpPost(CallXml("Probe"), "/RPC2", "127.0.0.1:9000", c.headers));
    EXPECT_EQ(response.status, 403) << c.name;
    EXPECT_EQ(HeaderValue(response, "Access-Control-Allow-Origin"), "absent") << c.name;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(CallProbe(), "{}");
  // Shows that the counter does count, which gives the zero above its meaning.
  EXPECT_EQ(calls, 1);
}

TEST_F(RpcServerTest, AnAllowedOriginGetsItsPreflightAndCorsHeaders) {
  // The argument is a complete header line ending with CRLF, or empty for a preflight without any
  // origin.
  const auto preflight = [](std::string_view origin_line) {
    return "OPTIONS /RPC2 HTTP/1.1\r\nHost: localhost:9000\r\n" + std::string(origin_line) +
           "Access-Control-Request-Method: POST\r\n"
           "Access-Control-Request-Headers: content-type\r\n\r\n";
  };
  const HttpResponse allowed = Exchange(preflight("Origin: http://localhost:3000\r\n"));
  EXPECT_EQ(allowed.status, 204);
  // Two origins are allowed, but the answer names just the one that asked.
  EXPECT_EQ(HeaderValue(allowed, "Access-Control-Allow-Origin"), kAllowedOrigin);
  EXPECT_EQ(HeaderValue(allowed, "Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(HeaderValue(allowed, "Access-Control-Allow-Headers"), "Content-Type");
  // Tells caches that the response depends on the origin, so one made for this origin is not
  // reused for another.
  EXPECT_EQ(HeaderValue(allowed, "Vary"), "Origin");

  for (const char* origin_line : {"Origin: http://evil.example\r\n", "Origin: null\r\n", ""}) {
    const HttpResponse refused = Exchange(preflight(origin_line));
    EXPECT_EQ(refused.status, 403) << origin_line;
    EXPECT_EQ(HeaderValue(refused, "Access-Control-Allow-Origin"), "absent") << origin_line;
  }

  int calls = 0;
  probe_ = [&calls](IRPCParams&, IRPCParams& reply) { reply.AddKeyValueInt("N", ++calls); };
  // The second type shows that a parameter such as charset does not spoil the match.
  for (const char* content_type : {"text/xml", "application/xml; charset=utf-8"}) {
    const HttpResponse call = Exchange(HttpPost(
        CallXml("Probe"), "/RPC2", "127.0.0.1",
        "Content-Type: " + std::string(content_type) + "\r\nOrigin: http://localhost:3000\r\n"));
    EXPECT_EQ(call.status, 200) << content_type;
    EXPECT_EQ(HeaderValue(call, "Access-Control-Allow-Origin"), kAllowedOrigin) << content_type;
    EXPECT_EQ(HeaderValue(call, "Vary"), "Origin") << content_type;
  }
  EXPECT_EQ(calls, 2);
}

// The counter shows the order of execution and the echoed text the order of the answers. The
// unknown method keeps its place in the sequence but does not reach the handler, so the last call
// gets 4 and not 5.
TEST_F(RpcServerTest, PipelinedRequestsAreAnsweredInOrder) {
  int calls = 0;
  probe_ = [&calls](IRPCParams& request, IRPCParams& reply) {
    reply.AddKeyValueInt("N", ++calls);
    reply.AddKeyValueString("Echo", request.GetValue(0)->GetString());
  };
  std::string requests;
  for (const char* text : {"first", "second", "third"}) {
    requests +=
        HttpPost(CallXml("Probe", "<param><value>" + std::string(text) + "</value></param>"));
  }
  requests += HttpPost(CallXml("NoSuchMethod"));
  requests += HttpPost(CallXml("Probe", "<param><value>last</value></param>"));
  HttpConnection connection(port_);
  ASSERT_TRUE(connection.Send(requests));  // all at once, before any answer
  std::vector<std::string> replies;
  for (int i = 0; i < 5; ++i) {
    // Several answers may arrive in one recv; Read takes one and leaves the others in the
    // connection's buffer.
    const HttpResponse response = connection.Read();
    ASSERT_EQ(response.status, 200) << "reply " << i;
    replies.push_back(RenderResponse(response.body));
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"{N=i:1,Echo=s:first}", "{N=i:2,Echo=s:second}",
                                               "{N=i:3,Echo=s:third}", "fault:-506",
                                               "{N=i:4,Echo=s:last}"}));
}

// Generous for a sanitizer build on a busy machine, and far below the minute
// that idle connections used to make a new client wait.
constexpr auto kPromptly = std::chrono::seconds(5);

TEST_F(RpcServerTest, IdleAndStalledConnectionsDoNotDelayANewClient) {
#ifdef _WIN32
  // Room is made by cutting stalled connections (CutConnection); under Wine
  // a wait on a socket is not woken when another thread shuts it down, so a
  // cut connection stays until its own time-out. Unknown on Windows itself.
  if (RunsOnWine()) GTEST_SKIP() << "Wine does not wake a wait on a socket shut down elsewhere";
#endif
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 600; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  std::vector<std::unique_ptr<HttpConnection>> stalled;
  for (const char* part : {"POST /RPC2 HTTP/1.1\r\nHost: 127",
                           "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: text/xml\r\nContent-Length: 100\r\n\r\n<?xml"}) {
    for (int i = 0; i < 20; ++i) {
      stalled.push_back(std::make_unique<HttpConnection>(port_));
      ASSERT_TRUE(stalled.back()->Send(part));
    }
  }
  for (int call = 0; call < 3; ++call) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CallProbe(), "{}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly) << "call " << call;
  }
}

TEST_F(RpcServerTest, LoopbackHostHeadersAreAccepted) {
  const std::string port = std::to_string(port_);
  for (const std::string& host : {std::string("127.0.0.1"), "127.0.0.1:" + port,
                                  "localhost:" + port, std::string("LocalHost"), "[::1]:" + port}) {
    const HttpResponse response = Exchange(HttpPost(CallXml("Probe"), "/RPC2", host));
    EXPECT_EQ(response.status, 200) << host;
    EXPECT_EQ(RenderResponse(response.body), "{}") << host;
  }
}

// Depends on a Content-Length in the responses: without it Read would wait for the connection to
// end, and the next Send would come too late.
TEST_F(RpcServerTest, KeepAliveConnectionCarriesManyCalls) {
  int calls = 0;
  probe_ = [&calls](IRPCParams&, IRPCParams& reply) { reply.AddKeyValueInt("N", ++calls); };
  HttpConnection connection(port_);
  ASSERT_TRUE(connection.connected());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(connection.Send(HttpPost(CallXml("Probe"))));
    const HttpResponse response = connection.Read();
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(RenderResponse(response.body), "{N=i:" + std::to_string(i) + "}");
  }
}

TEST_F(RpcServerTest, ExceptionsInExecuteBecomeFaults) {
  probe_ = [](IRPCParams&, IRPCParams&) { throw std::runtime_error("provider failed"); };
  EXPECT_EQ(CallProbe(), "fault:-500");
  // An int is not derived from std::exception, so a handler for that type alone would miss it.
  probe_ = [](IRPCParams&, IRPCParams&) { throw 42; };
  EXPECT_EQ(CallProbe(), "fault:-500");
  // Empties the probe; the plain reply shows that the server still works after both exceptions.
  probe_ = nullptr;
  EXPECT_EQ(CallProbe(), "{}");
}

// Four clients send 25 calls each at the same time. The highest number of calls seen inside the
// handler must stay 1, and a single thread must have run them all.
TEST_F(RpcServerTest, ConcurrentClientsNeverOverlapInsideExecute) {
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> executing_threads;
  probe_ = [&](IRPCParams&, IRPCParams& reply) {
    const int now = ++inside;
    int most = most_inside.load();
    // Raises the stored maximum without a lock. When the exchange fails, most is reloaded: if now
    // is 2 and another thread has stored 3, the loop ends and leaves the 3. Spurious failures just
    // repeat it.
    while (now > most && !most_inside.compare_exchange_weak(most, now)) {
    }
    {
      // The set needs the lock for the failing case, where several threads could insert at once.
      std::lock_guard<std::mutex> lock(ids_mutex);
      executing_threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // widens the window
    --inside;
    reply.AddKeyValueInt("ok", 1);
  };
  constexpr int kClients = 4;
  constexpr int kCallsEach = 25;
  std::atomic<int> good_replies{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      HttpConnection connection(port_);
      for (int i = 0; i < kCallsEach; ++i) {
        // A client that cannot send gives up, and its missing replies show in the total of 100
        // below.
        if (!connection.Send(HttpPost(CallXml("Probe")))) return;
        const HttpResponse response = connection.Read();
        if (response.status == 200 && RenderResponse(response.body) == "{ok=i:1}") ++good_replies;
      }
    });
  }
  // Once the clients are joined they wait for no more replies, so the results are read after the
  // calls are over.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(good_replies.load(), kClients * kCallsEach);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(executing_threads.size(), 1u);  // the one executor thread
}

// Every call waits inside Execute until all of them have arrived there, more
// calls than a serial server has workers: they can all return only when the
// server runs them side by side. A bounded wait ends a broken test.
TEST(RpcServerParallelTest, ParallelCallsRunSideBySideInsideExecute) {
  constexpr int kCalls = 8;
  IServer* server = CreateServer();
  // Has to come before Init; the check further down shows that a change is refused afterwards.
  ASSERT_TRUE(server->SetParallelCalls(true));
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  Probe probe = [&](IRPCParams&, IRPCParams& reply) {
    std::unique_lock<std::mutex> lock(mutex);
    // The count is not lowered again. If calls decremented it on leaving, one that woke late could
    // see 7 and wait until its time ran out.
    ++inside;
    arrived.notify_all();
    // wait_for releases the mutex while it waits, so the other calls can enter. Its 20 seconds are
    // below the client's 30 second read limit, so a server that runs calls one by one can still
    // send a reply with 0 for the first of them.
    const bool all =
        arrived.wait_for(lock, std::chrono::seconds(20), [&inside] { return inside == kCalls; });
    reply.AddKeyValueInt("all_inside", all);
  };
  server->AddMethod("Probe", std::make_unique<ProbeMethod>(&probe));
  const int port = InitOnSomePort(server);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(server->SetParallelCalls(false)) << "after Init";
  std::thread serving([server] { server->Serve(); });
  std::atomic<int> all_inside{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kCalls; ++c) {
    clients.emplace_back([&] {
      HttpConnection connection(port);
      if (!connection.Send(HttpPost(CallXml("Probe")))) return;
      if (RenderResponse(connection.Read().body) == "{all_inside=i:1}") ++all_inside;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(all_inside.load(), kCalls);
  // As in the fixture: stop, wait for Serve to return, then destroy. The probe and what it refers
  // to are locals that live past this point.
  server->Stop();
  serving.join();
  DestroyServer(server);
}

// The path comes back as it was given, with its trailing slash.
TEST_F(RpcServerTest, BasePathIsStored) {
  EXPECT_TRUE(server_->SetBasePath("/opt/seal/", true));
  EXPECT_EQ(server_->BasePath(), "/opt/seal/");
}

TEST(RpcServerInitTest, InitAcceptsOnlyABindableDecimalPort) {
  IServer* server = CreateServer();
  for (const char* port : {"0", "65536", "abc", "", "-1", " 80", "80 ", "8a", "123456", "+80"}) {
    EXPECT_FALSE(server->Init(port)) << "'" << port << "'";
    EXPECT_EQ(server->InitError(), "not a port number (1 to 65535)") << "'" << port << "'";
  }
  const int port = InitOnSomePort(server);
  ASSERT_NE(port, 0);
  EXPECT_EQ(server->InitError(), "") << "a successful Init clears the reason";
  EXPECT_FALSE(server->Init(std::to_string(port))) << "second Init";
  EXPECT_EQ(server->InitError(), "already listening");
  EXPECT_FALSE(server->SetListenAddress("0.0.0.0")) << "after Init";

  IServer* rival = CreateServer();
  EXPECT_FALSE(rival->Init(std::to_string(port))) << "port in use";
  EXPECT_EQ(rival->InitError(), "bind: " + AddressInUseText());
  DestroyServer(rival);
  DestroyServer(server);
}

TEST(RpcServerInitTest, NonLoopbackListenerSkipsTheHostCheck) {
  IServer* server = CreateServer();
  // An empty address is refused, and the server still accepts a proper one afterwards.
  EXPECT_FALSE(server->SetListenAddress(""));
  ASSERT_TRUE(server->SetListenAddress("0.0.0.0"));
  const int port = InitOnSomePort(server);
  ASSERT_NE(port, 0);
  std::thread serving([server] { server->Serve(); });
  {
    HttpConnection connection(port);
    ASSERT_TRUE(connection.Send(HttpPost(CallXml("NoSuchMethod"), "/RPC2", "seal.example")));
    const HttpResponse response = connection.Read();
    EXPECT_EQ(response.status, 200);
    // The fault for an unknown method proves that the request passed the host check and got as far
    // as the method lookup.
    EXPECT_EQ(RenderResponse(response.body), "fault:-506");
  }
  server->Stop();
  serving.join();
  DestroyServer(server);
}

TEST(RpcServerStopTest, StopBeforeServeMakesServeReturnAtOnce) {
  IServer* server = CreateServer();
  ASSERT_NE(InitOnSomePort(server), 0);
  server->Stop();
  server->Serve();
  DestroyServer(server);

  IServer* never_initialised = CreateServer();
  never_initialised->Serve();
  DestroyServer(never_initialised);
}

#ifndef _WIN32
// POSIX signals; Windows asks a server to stop in its own ways, which the
// platform's stop request tests cover.
TEST(RpcServerStopTest, TerminationSignalsEndServeAndTheirHandlingIsRestored) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    IServer* server = CreateServer();
    Probe probe;
    server->AddMethod("Probe", std::make_unique<ProbeMethod>(&probe));
    const int port = InitOnSomePort(server);
    ASSERT_NE(port, 0);
    std::thread serving([server] { server->Serve(); });
    {
      // A completed call proves Serve is running, so its handlers are in place.
      HttpConnection connection(port);
      ASSERT_TRUE(connection.Send(HttpPost(CallXml("Probe"))));
      ASSERT_EQ(connection.Read().status, 200);
    }
    raise(signal_number);
    serving.join();
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
    DestroyServer(server);
  }
}

TEST(RpcServerStopTest, HangupCallsTheReloadHandlerOffTheSignalAndServingGoesOn) {
  IServer* server = CreateServer();
  Probe probe;
  server->AddMethod("Probe", std::make_unique<ProbeMethod>(&probe));
  std::atomic<int> reloads{0};
  std::atomic<bool> on_main_thread{false};
  const std::thread::id main_thread = std::this_thread::get_id();
  server->SetReloadHandler([&] {
    // A signal handler started by raise would run on the main thread, so a reload call seen there
    // would mean it was made from inside the handler.
    if (std::this_thread::get_id() == main_thread) on_main_thread.store(true);
    reloads.fetch_add(1);
  });
  const int port = InitOnSomePort(server);
  ASSERT_NE(port, 0);
  // Before Serve: remembered, answered once serving starts.
  raise(SIGHUP);
  std::thread serving([server] { server->Serve(); });
  // Round 1 waits for the signal raised before Serve, later rounds for the one raised at the end
  // of the previous round. Each is sent after the last was counted, because pending signals of the
  // same kind can merge into one.
  for (int round = 1; round <= 3; ++round) {
    // Bounded wait for the polling thread to answer the signal.
    for (int i = 0; i < 1000 && reloads.load() < round; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(reloads.load(), round);
    HttpConnection connection(port);
    ASSERT_TRUE(connection.Send(HttpPost(CallXml("Probe"))));
    EXPECT_EQ(connection.Read().status, 200) << "still serving after reload " << round;
    // Nothing is raised after the last round, since no later round would wait for that reload.
    if (round < 3) raise(SIGHUP);
  }
  EXPECT_FALSE(on_main_thread.load()) << "the handler ran in the signal handler";
  server->Stop();
  serving.join();
  struct sigaction current {};
  sigaction(SIGHUP, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "restored when Serve returned";
  DestroyServer(server);
}

// Init already takes over the signals, and one that arrives before Serve must be kept until Serve
// looks for it.
TEST(RpcServerStopTest, SignalsBetweenInitAndServeStopTheServerNotTheProcess) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    IServer* server = CreateServer();
    ASSERT_NE(InitOnSomePort(server), 0);
    // Without the server's handler in place since Init this ends the process.
    raise(signal_number);
    server->Serve();  // returns at once
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
    DestroyServer(server);
  }
}

TEST(RpcServerStopTest, ServerDestroyedWithoutServingRestoresTheSignalHandling) {
  IServer* server = CreateServer();
  ASSERT_NE(InitOnSomePort(server), 0);
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_NE(current.sa_handler, SIG_DFL) << "installed by Init";
  DestroyServer(server);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
  }
}

#endif  // _WIN32

// Uses the container without a server, so a failure here points at the container and not at
// encoding or transport.
TEST(RpcParamsTest, StandaloneContainerReadsBackWhatWasAdded) {
  IRPCParams params;
  params.AddKeyValueInt("A", 5);
  // Adds a second "A" beside the first; GetMap must still return the 5.
  params.AddKeyValueString("A", "second");
  params.AddKeyValueString("T", std::string("ab\0cd", 5));
  params.AddKeyValueStream("S", "\0\x01", 2);
  params.AddBool(true);
  params.AddStream(nullptr, 5);
  params.AddList(IRPCParams::CreateListParams());

  EXPECT_EQ(Describe(params.GetMap("A")), "I-- int=5 true text=none stream=none/0");
  EXPECT_EQ(Describe(params.GetMap("T")), "-S- int=0 false text=ab stream=none/0");
  EXPECT_EQ(Describe(params.GetMap("S")), "--B int=0 false text=none stream=\\x00\\x01");
  EXPECT_EQ(Describe(params.GetMap("a")), "absent");
  // Four named members were added before the bool. It is the fifth member of the container, yet
  // its positional index is 0.
  EXPECT_EQ(Describe(params.GetValue(0)), "--- int=0 true text=none stream=none/0");
  EXPECT_EQ(Describe(params.GetValue(1)), "--B int=0 false text=none stream=");
  EXPECT_EQ(Describe(params.GetValue(2)), "--- int=0 false text=none stream=none/0");
  EXPECT_EQ(Describe(params.GetValue(3)), "absent");
}

}  // namespace
