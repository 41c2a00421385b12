// How the arguments of any adapter operation cross between the server's
// forwarding adapter and the host's real one, derived from the operation's
// parameter types alone, so that each operation is declared once (in the
// operation list) for both sides.
//
// Each parameter type has a role:
//   value or const reference      input: sent in the request
//   std::string_view              input bytes, borrowed from the caller: sent
//                                 without a copy, kept in a string by the host
//   const unsigned char*          input bytes whose length is the parameter
//                                 after it; absent (null) stays absent
//   OwnedBuffer*                  output buffer whose length is the (int*)
//                                 parameter after it: sent back in the reply
//   other pointer T*              in and out: sent, and sent back as the host's
//                                 adapter left it; a null pointer stays null
//   other reference T&            in and out
// The server's side writes the request from the caller's arguments and reads
// the reply into storage of its own (ReplyStorage), which moves into the
// caller's arguments only once the whole frame has been read and checked: a
// broken reply leaves them as they were. The host's side reads the request
// into storage of its own, calls its adapter with it and writes the reply.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "adapters/error_question.h"
#include "isolation/wire_values.h"
#include "library/provider_call.h"

namespace operation_codec {

template <typename T>
struct Optional {
  bool present = false;
  T value{};
};

// The reply storage of a parameter that sends nothing back.
struct NoReply {};
struct InputOnly {
  using ReplyStorage = NoReply;
  static void PutReply(OutgoingFrame&, auto&, const auto&) {}
  static bool GetReply(FrameReader&, NoReply*) { return true; }
  static void MoveReply(NoReply&, const auto&) {}
};

struct InputBytesRole : InputOnly {
  using Storage = Optional<std::string>;
  static void PutRequest(OutgoingFrame& frame, const unsigned char* data, int length) {
    WireValue<bool>::Put(frame, data != nullptr);
    if (data == nullptr) return;
    frame.PutBytes({reinterpret_cast<const char*>(data), static_cast<size_t>(std::max(length, 0))});
  }
  static bool GetRequest(FrameReader& reader, Storage* storage) {
    return WireValue<bool>::Get(reader, &storage->present) &&
           (!storage->present || reader.GetBytes(&storage->value));
  }
  static const unsigned char* Pass(Storage& storage) {
    return storage.present ? reinterpret_cast<const unsigned char*>(storage.value.data()) : nullptr;
  }
};

struct OutputBufferRole {
  using Storage = OwnedBuffer;
  using ReplyStorage = Optional<OwnedBuffer>;
  static void PutRequest(OutgoingFrame&, OwnedBuffer*, const auto&) {}
  static bool GetRequest(FrameReader&, Storage*) { return true; }
  static OwnedBuffer* Pass(Storage& storage) { return &storage; }
  static void PutReply(OutgoingFrame& frame, Storage& buffer, const Optional<int>& length) {
    WireValue<bool>::Put(frame, buffer != nullptr);
    if (buffer == nullptr) return;
    const size_t size = length.present ? static_cast<size_t>(std::max(length.value, 0)) : 0;
    frame.PutBytes({reinterpret_cast<const char*>(buffer.get()), size});
  }
  // Like the adapters' own buffers: the bytes and a zero byte after them.
  static bool GetReply(FrameReader& reader, ReplyStorage* reply) {
    if (!WireValue<bool>::Get(reader, &reply->present)) return false;
    if (!reply->present) return true;
    uint64_t size = 0;
    if (!reader.GetLength(&size)) return false;
    reply->value.reset(new unsigned char[size + 1]());
    return reader.GetRaw(reply->value.get(), size);
  }
  static void MoveReply(ReplyStorage& reply, OwnedBuffer* destination) {
    if (reply.present && destination != nullptr) *destination = std::move(reply.value);
  }
};

template <typename T>
struct InputRole : InputOnly {
  using Storage = T;
  static void PutRequest(OutgoingFrame& frame, const T& value, const auto&) {
    WireValue<T>::Put(frame, value);
  }
  static bool GetRequest(FrameReader& reader, Storage* storage) {
    return WireValue<T>::Get(reader, storage);
  }
  static const T& Pass(Storage& storage) { return storage; }
};

struct InputViewRole : InputOnly {
  using Storage = std::string;
  static void PutRequest(OutgoingFrame& frame, std::string_view bytes, const auto&) {
    frame.PutBytes(bytes);
  }
  static bool GetRequest(FrameReader& reader, Storage* storage) { return reader.GetBytes(storage); }
  static std::string_view Pass(Storage& storage) { return storage; }
};

template <typename T>
struct InOutPointerRole {
  using Storage = Optional<T>;
  using ReplyStorage = Optional<T>;
  static void PutRequest(OutgoingFrame& frame, const T* value, const auto&) {
    WireValue<bool>::Put(frame, value != nullptr);
    if (value != nullptr) WireValue<T>::Put(frame, *value);
  }
  static bool GetRequest(FrameReader& reader, Storage* storage) {
    return WireValue<bool>::Get(reader, &storage->present) &&
           (!storage->present || WireValue<T>::Get(reader, &storage->value));
  }
  static T* Pass(Storage& storage) { return storage.present ? &storage.value : nullptr; }
  static void PutReply(OutgoingFrame& frame, Storage& storage, const auto&) {
    PutRequest(frame, Pass(storage), 0);
  }
  static bool GetReply(FrameReader& reader, ReplyStorage* reply) {
    return GetRequest(reader, reply);
  }
  static void MoveReply(ReplyStorage& reply, T* destination) {
    if (reply.present && destination != nullptr) *destination = std::move(reply.value);
  }
};

// Sent like an input, and sent back.
template <typename T>
struct InOutReferenceRole : InputRole<T> {
  using ReplyStorage = T;
  static T& Pass(T& storage) { return storage; }
  static void PutReply(OutgoingFrame& frame, T& storage, const auto&) {
    WireValue<T>::Put(frame, storage);
  }
  static bool GetReply(FrameReader& reader, ReplyStorage* reply) {
    return WireValue<T>::Get(reader, reply);
  }
  static void MoveReply(ReplyStorage& reply, T& destination) { destination = std::move(reply); }
};

template <typename P, typename Enable = void>
struct ParamRole : InputRole<std::decay_t<P>> {};
template <>
struct ParamRole<const unsigned char*> : InputBytesRole {};
template <>
struct ParamRole<OwnedBuffer*> : OutputBufferRole {};
template <>
struct ParamRole<std::string_view> : InputViewRole {};
template <typename T>
struct ParamRole<T*, std::enable_if_t<!std::is_const_v<T>>> : InOutPointerRole<T> {};
template <typename T>
struct ParamRole<T&, std::enable_if_t<!std::is_const_v<T>>> : InOutReferenceRole<T> {};

// The argument after the I-th, which pairs with it for the two roles with a
// length; the last argument has none (a zero stands in).
inline constexpr int kNoNext = 0;
template <size_t I, typename Tuple>
const auto& NextOf(Tuple& values) {
  if constexpr (I + 1 < std::tuple_size_v<Tuple>) {
    return std::get<I + 1>(values);
  } else {
    return kNoNext;
  }
}

// The codec of an operation with parameters P...
template <typename... P>
struct Codec {
  using Storage = std::tuple<typename ParamRole<P>::Storage...>;
  using ReplyStorage = std::tuple<typename ParamRole<P>::ReplyStorage...>;

  // Server side: the caller's arguments (a tuple of references) into a request.
  template <typename Arguments>
  static void PutRequest(OutgoingFrame& frame, Arguments& arguments) {
    PutRequestAt(frame, arguments, std::index_sequence_for<P...>{});
  }
  // Server side: the reply's outputs into `reply`, and once the frame is
  // known whole, from there into the caller's arguments.
  static bool GetReply(FrameReader& reader, ReplyStorage& reply) {
    return GetReplyAt(reader, reply, std::index_sequence_for<P...>{});
  }
  template <typename Arguments>
  static void MoveReply(ReplyStorage& reply, Arguments& arguments) {
    MoveReplyAt(reply, arguments, std::index_sequence_for<P...>{});
  }

  // Host side.
  static bool GetRequest(FrameReader& reader, Storage& storage) {
    return GetRequestAt(reader, storage, std::index_sequence_for<P...>{});
  }
  template <typename Adapter, typename Function>
  static auto Call(Adapter& adapter, Function function, Storage& storage) {
    return CallAt(adapter, function, storage, std::index_sequence_for<P...>{});
  }
  static void PutReply(OutgoingFrame& frame, Storage& storage) {
    PutReplyAt(frame, storage, std::index_sequence_for<P...>{});
  }

 private:
  template <typename Arguments, size_t... I>
  static void PutRequestAt(OutgoingFrame& frame, Arguments& arguments, std::index_sequence<I...>) {
    (ParamRole<P>::PutRequest(frame, std::get<I>(arguments), NextOf<I>(arguments)), ...);
  }
  template <size_t... I>
  static bool GetReplyAt(FrameReader& reader, ReplyStorage& reply, std::index_sequence<I...>) {
    return (ParamRole<P>::GetReply(reader, &std::get<I>(reply)) && ...);
  }
  template <typename Arguments, size_t... I>
  static void MoveReplyAt(ReplyStorage& reply, Arguments& arguments, std::index_sequence<I...>) {
    (ParamRole<P>::MoveReply(std::get<I>(reply), std::get<I>(arguments)), ...);
  }
  template <size_t... I>
  static bool GetRequestAt(FrameReader& reader, Storage& storage, std::index_sequence<I...>) {
    return (ParamRole<P>::GetRequest(reader, &std::get<I>(storage)) && ...);
  }
  template <typename Adapter, typename Function, size_t... I>
  static auto CallAt(Adapter& adapter, Function function, Storage& storage,
                     std::index_sequence<I...>) {
    return (adapter.*function)(ParamRole<P>::Pass(std::get<I>(storage))...);
  }
  template <size_t... I>
  static void PutReplyAt(OutgoingFrame& frame, Storage& storage, std::index_sequence<I...>) {
    (ParamRole<P>::PutReply(frame, std::get<I>(storage), NextOf<I>(storage)), ...);
  }
};

// The codec and the result type of an adapter operation, from its member
// pointer (used in decltype only).
template <typename Class, typename Result, typename... P>
Codec<P...> CodecOf(Result (Class::*)(P...));
template <typename Class, typename Result, typename... P>
Result ResultOf(Result (Class::*)(P...));

}  // namespace operation_codec

namespace operation_codec {

// The error question (adapters/error_question.h) at the start of every
// request: whether one is asked, then its function name and session.
struct AskedQuestion {
  std::string function_name;
  int32_t session = 0;
};
inline void PutQuestion(OutgoingFrame& frame, const ErrorQuestion* question) {
  WireValue<bool>::Put(frame, question != nullptr);
  if (question == nullptr) return;
  WireValue<std::string>::Put(frame, question->function_name());
  WireValue<int32_t>::Put(frame, question->session());
}
inline bool GetQuestion(FrameReader& reader, Optional<AskedQuestion>* question) {
  return WireValue<bool>::Get(reader, &question->present) &&
         (!question->present ||
          (WireValue<std::string>::Get(reader, &question->value.function_name) &&
           WireValue<int32_t>::Get(reader, &question->value.session)));
}

// Its answer at the end of every reply: whether there is one, then the text.
inline void PutAnswer(OutgoingFrame& frame, const std::optional<std::string>& answer) {
  WireValue<bool>::Put(frame, answer.has_value());
  if (answer.has_value()) WireValue<std::string>::Put(frame, *answer);
}
inline bool GetAnswer(FrameReader& reader, std::optional<std::string>* answer) {
  bool present = false;
  if (!WireValue<bool>::Get(reader, &present)) return false;
  if (!present) return true;
  answer->emplace();
  return WireValue<std::string>::Get(reader, &**answer);
}

}  // namespace operation_codec
