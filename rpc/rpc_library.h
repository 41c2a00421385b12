// The RPC library boundary: the server, method, parameter, value and list
// types that the engine and the handlers use. XML-RPC over HTTP is the wire
// format; everything about it stays behind this header.
//
// Threads: Serve returns when serving has ended. Requests are read and replies
// written by the server's own threads. By default every IServerMethod::Execute
// runs on one executor thread of the server, one call after another, so
// method objects never see overlapping calls; with SetParallelCalls(true)
// calls run side by side on several threads, and the method objects must
// lock what they share (the server's own: registry/sign_wrapper.h). IRPCParams, IRPCValue and ListParams are plain
// containers without locks: use each from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One member of a request or reply: an integer, a boolean, a text, a byte
// stream or a list of texts. A request member of any other wire type has no
// kind: all kind tests are false and every reading gives its empty value.
class IRPCValue {
 public:
  enum class Kind { kNone, kInt, kBool, kText, kStream, kList };

  static IRPCValue Int(std::int32_t value);
  static IRPCValue Bool(bool value);
  // The text ends at its first zero byte.
  static IRPCValue Text(std::string_view text);
  static IRPCValue Stream(std::string_view bytes);
  // Takes over a buffer from malloc, so a decoded stream is not copied again.
  static IRPCValue AdoptStream(unsigned char* bytes, std::size_t length);
  // `bytes`, which `owner` keeps alive, without a copy.
  static IRPCValue SharedStream(std::shared_ptr<const void> owner, std::string_view bytes);
  static IRPCValue List(std::vector<std::string> texts);
  static IRPCValue None();

  bool IsInt() const { return kind_ == Kind::kInt; }
  bool IsString() const { return kind_ == Kind::kText; }
  bool IsStream() const { return kind_ == Kind::kStream; }

  // The integer; 0 for any other kind (a boolean included).
  std::int32_t GetInt() const;
  // True for boolean true or a nonzero integer; false otherwise.
  bool GetBool() const;
  // The zero-terminated text, or null when the value is not a text.
  const char* GetString() const;
  // The stream's bytes (never null for a stream, even an empty one) with their
  // count in *length; null and 0 when the value is not a stream.
  const unsigned char* GetStream(int* length) const;

  Kind kind() const { return kind_; }
  // The bytes of a text or stream; empty for other kinds.
  std::string_view bytes() const;
  // The elements of a list; empty for other kinds.
  const std::vector<std::string>& list() const { return list_; }

 private:
  explicit IRPCValue(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::int32_t number_ = 0;                   // integer, or 0/1 for a boolean
  std::string text_;                          // a text without zero bytes
  std::shared_ptr<const void> stream_owner_;  // keeps the stream's bytes
  const unsigned char* stream_ = nullptr;
  std::size_t stream_length_ = 0;
  std::vector<std::string> list_;
};

// A list of texts for a reply, created by IRPCParams::CreateListParams.
class ListParams {
 public:
  // Appends `length` bytes of `text` as one element (zero bytes included). A
  // null text or a negative length appends an empty element.
  void AddString(const char* text, int length);

  const std::vector<std::string>& items() const { return items_; }
  // Hands the elements over; the list is empty afterwards.
  std::vector<std::string> TakeItems() { return std::move(items_); }

 private:
  std::vector<std::string> items_;
};

// The members of a request or a reply, in order. A member is named (it has a
// key) or positional.
class IRPCParams {
 public:
  struct Member {
    std::string key;  // empty for a positional member
    bool named;
    IRPCValue value;
  };

  IRPCParams();
  ~IRPCParams();
  IRPCParams(IRPCParams&&) noexcept;
  IRPCParams& operator=(IRPCParams&&) noexcept;

  // The first named member with this key (compared byte for byte), or null.
  const IRPCValue* GetMap(std::string_view key) const;
  // The positional member at `index` (0 is the first), or null.
  const IRPCValue* GetValue(int index) const;

  void AddKeyValueInt(std::string_view key, std::int32_t value);
  // The text ends at its first zero byte.
  void AddKeyValueString(std::string_view key, std::string_view text);
  // All `length` bytes; null bytes or a negative length add an empty stream.
  void AddKeyValueStream(std::string_view key, const void* bytes, int length);
  void AddBool(bool value);
  void AddStream(const void* bytes, int length);
  void AddList(std::unique_ptr<ListParams> list);

  static std::unique_ptr<ListParams> CreateListParams();

  // Adds a member of any kind; used when a request is decoded.
  void AddNamed(std::string key, IRPCValue value);
  void AddPositional(IRPCValue value);

  const std::vector<Member>& members() const { return members_; }

  // Of a request: the numeric id of the user of this machine whose program
  // sent it, when the server could tell (the client's end of the connection
  // is a socket of this machine); nothing otherwise.
  std::optional<std::uint32_t> caller_user() const { return caller_user_; }
  void set_caller_user(std::optional<std::uint32_t> user) { caller_user_ = user; }

 private:
  std::vector<Member> members_;
  std::vector<std::size_t> positional_;  // indexes into members_
  std::optional<std::uint32_t> caller_user_;
};

// A method object. The server owns it and calls Execute for every call of
// the name it was added under; `context` is reserved and always null.
class IServerMethod {
 public:
  IServerMethod() = default;
  virtual ~IServerMethod() = default;
  IServerMethod(const IServerMethod&) = delete;
  IServerMethod& operator=(const IServerMethod&) = delete;

  // Reads `request` and fills `reply`. An exception thrown here becomes an
  // XML-RPC fault for this call; the server keeps serving.
  virtual void Execute(void* context, IRPCParams& request, IRPCParams& reply) = 0;
};

// An XML-RPC server over HTTP/1.1 (POST to /RPC2, keep-alive, pipelined
// requests answered in order; request bodies up to 64 MiB). Before anything
// runs, a request is refused with HTTP 403 when its Content-Type is not
// text/xml or application/xml or when it names an Origin that is not
// allowed (see SetAllowedOrigins), so web pages cannot call it. A body that
// is not UTF-8, nests deeper than any valid call needs, or holds too many
// struct members and array elements is refused with a fault before it is
// parsed. Idle and stalled connections close after a few seconds of silence;
// however many there are, a new client is served at once.
// Order of use: SetListenAddress, SetAllowedOrigins, SetParallelCalls (optional),
// AddMethod..., Init, Serve; Stop may come at any time and from any thread.
// Destroy the server only after Serve has returned.
class IServer {
 public:
  virtual ~IServer() = default;

  // Binds and listens on the port: a decimal number 1 to 65535. False for any
  // other text, a port that cannot be bound, or a second Init. A successful
  // Init installs the server's SIGTERM and SIGINT handlers (one server at a
  // time), so a signal that comes before Serve stops the server instead of
  // ending the process.
  virtual bool Init(std::string_view port) = 0;
  // Serves until Stop, SIGTERM or SIGINT (SIGHUP: see SetReloadHandler); returns at once without a
  // successful Init or after Stop (a stop signal since Init included). The
  // previous signal handling is restored when Serve returns, or when the
  // server is destroyed if Serve never ran.
  virtual void Serve() = 0;
  // Stores the text; nothing in the server reads it. Always true.
  virtual bool SetBasePath(std::string_view path, bool flag) = 0;
  // Registers `method` under `name` (case counts); a later object under the
  // same name replaces the earlier one. Call before Serve.
  virtual void AddMethod(std::string_view name, std::unique_ptr<IServerMethod> method) = 0;

  // The address to listen on, before Init: a numeric IPv4 or IPv6 address or
  // a host name; "127.0.0.1" when never set. While the server listens on a
  // loopback address it refuses requests whose Host header names another
  // host (HTTP 403), so web pages cannot reach it through a rebound name.
  // False for an empty text or after Init.
  virtual bool SetListenAddress(std::string_view address) = 0;
  // The origins (such as "http://localhost:3000", compared exactly) whose
  // pages may call the server, before Init; none when never set. A request
  // from an allowed origin is answered with Access-Control-Allow-Origin
  // naming it, and its preflight (OPTIONS /RPC2) with HTTP 204 allowing POST
  // with a Content-Type header; a preflight from any other origin gets 403.
  // False after Init.
  virtual bool SetAllowedOrigins(std::vector<std::string> origins) = 0;
  // Before Init: whether method calls may run side by side (true) or one at
  // a time on a single thread (false, the default). False after Init.
  virtual bool SetParallelCalls(bool parallel) = 0;
  // Why the last Init failed, in words for an administrator ("not a port
  // number (1 to 65535)", "bind: Address already in use", ...); empty when
  // Init has not failed.
  virtual const std::string& InitError() const = 0;
  // Before Init: from Init until Serve returns, SIGHUP makes the server call
  // `handler` on the thread inside Serve (never inside the signal handler),
  // while calls go on; signals that come close together may be answered by
  // one call. Without a handler SIGHUP is ignored meanwhile.
  virtual void SetReloadHandler(std::function<void()> handler) = 0;
  // Makes Serve return (once a call that is running has finished). Only
  // async-signal-safe work, so a signal handler may call it too.
  virtual void Stop() = 0;
  // The text last given to SetBasePath.
  virtual const std::string& BasePath() const = 0;
};

// A new server that is not yet listening. Release it with DestroyServer.
IServer* CreateServer();
void DestroyServer(IServer* server);
