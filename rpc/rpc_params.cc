// Containers of request and reply members (see rpc_library.h).
#include <cstdlib>
#include <cstring>
#include <new>

#include "rpc/rpc_library.h"

namespace {

// Without a zero byte, find returns npos and substr keeps the whole text; "ab\0cd" becomes "ab".
// The result still points into the caller's bytes.
std::string_view UpToFirstZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// A null pointer or a length of zero or less gives an empty view, so AddStream(nullptr, 4) adds an
// empty stream. The test has to precede the cast, which would turn -1 into a huge size.
std::string_view BytesView(const void* bytes, int length) {
  if (bytes == nullptr || length <= 0) return {};
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

}  // namespace

IRPCValue IRPCValue::Int(std::int32_t value) {
  IRPCValue result(Kind::kInt);
  result.number_ = value;
  return result;
}

IRPCValue IRPCValue::Bool(bool value) {
  IRPCValue result(Kind::kBool);
  result.number_ = value ? 1 : 0;
  return result;
}

// The text is cut at its first zero byte so that bytes() and the C string from GetString agree on
// where it ends.
IRPCValue IRPCValue::Text(std::string_view text) {
  IRPCValue result(Kind::kText);
  result.text_ = UpToFirstZero(text);
  return result;
}

IRPCValue IRPCValue::Stream(std::string_view bytes) {
  // One byte at least, so that an empty stream still has an address.
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (copy == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // Passes the real size, so an empty stream has length 0 although one byte was allocated for it.
  return AdoptStream(copy, bytes.size());
}

// Takes over a block that must come from malloc, because the owner releases it with free. A null
// block becomes an empty stream; Stream then calls back here with a non-null copy, so the two do
// not recurse further.
IRPCValue IRPCValue::AdoptStream(unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr) return Stream({});
  // Should the shared_ptr constructor throw, it runs the deleter itself, so the block is not
  // leaked.
  std::shared_ptr<const void> owner(bytes, [](unsigned char* adopted) { std::free(adopted); });
  return SharedStream(std::move(owner), {reinterpret_cast<const char*>(bytes), length});
}

// The view is stored without a copy: its bytes must stay valid for as long as the owner is held.
IRPCValue IRPCValue::SharedStream(std::shared_ptr<const void> owner, std::string_view bytes) {
  if (bytes.data() == nullptr) return Stream({});
  IRPCValue result(Kind::kStream);
  result.stream_owner_ = std::move(owner);
  result.stream_ = reinterpret_cast<const unsigned char*>(bytes.data());
  result.stream_length_ = bytes.size();
  return result;
}

IRPCValue IRPCValue::List(std::vector<std::string> texts) {
  IRPCValue result(Kind::kList);
  result.list_ = std::move(texts);
  return result;
}

IRPCValue IRPCValue::None() { return IRPCValue(Kind::kNone); }

// Kinds are not converted: a true Bool reads as 0 here, while GetBool does accept an Int.
std::int32_t IRPCValue::GetInt() const { return kind_ == Kind::kInt ? number_ : 0; }

bool IRPCValue::GetBool() const {
  return (kind_ == Kind::kBool || kind_ == Kind::kInt) && number_ != 0;
}

const char* IRPCValue::GetString() const { return kind_ == Kind::kText ? text_.c_str() : nullptr; }

// An empty stream gives a non-null pointer with length 0; another kind gives null with length 0.
const unsigned char* IRPCValue::GetStream(int* length) const {
  const bool is_stream = kind_ == Kind::kStream;
  // Lengths are 32-bit at this boundary; the request size limit keeps streams
  // far below that.
  if (length != nullptr) *length = is_stream ? static_cast<int>(stream_length_) : 0;
  return is_stream ? stream_ : nullptr;
}

std::string_view IRPCValue::bytes() const {
  if (kind_ == Kind::kText) return text_;
  if (kind_ == Kind::kStream) {
    return {reinterpret_cast<const char*>(stream_), stream_length_};
  }
  return {};
}

void ListParams::AddString(const char* text, int length) {
  items_.emplace_back(BytesView(text, length));
}

IRPCParams::IRPCParams() = default;
IRPCParams::~IRPCParams() = default;
IRPCParams::IRPCParams(IRPCParams&&) noexcept = default;
IRPCParams& IRPCParams::operator=(IRPCParams&&) noexcept = default;

// The first member with the key wins. Positional members have an empty key too, so the named flag
// keeps GetMap("") from finding them.
const IRPCValue* IRPCParams::GetMap(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.named && member.key == key) return &member.value;
  }
  return nullptr;
}

// The index counts positional members. After named, bool, named, stream, positional_ holds {1, 3},
// so GetValue(1) returns members_[3].
const IRPCValue* IRPCParams::GetValue(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= positional_.size()) return nullptr;
  return &members_[positional_[index]].value;
}

void IRPCParams::AddKeyValueInt(std::string_view key, std::int32_t value) {
  AddNamed(std::string(key), IRPCValue::Int(value));
}

void IRPCParams::AddKeyValueString(std::string_view key, std::string_view text) {
  AddNamed(std::string(key), IRPCValue::Text(text));
}

void IRPCParams::AddKeyValueStream(std::string_view key, const void* bytes, int length) {
  AddNamed(std::string(key), IRPCValue::Stream(BytesView(bytes, length)));
}

void IRPCParams::AddBool(bool value) { AddPositional(IRPCValue::Bool(value)); }

void IRPCParams::AddStream(const void* bytes, int length) {
  AddPositional(IRPCValue::Stream(BytesView(bytes, length)));
}

// A null list is added as an empty one, so the positions of later members do not shift.
void IRPCParams::AddList(std::unique_ptr<ListParams> list) {
  AddPositional(IRPCValue::List(list ? list->TakeItems() : std::vector<std::string>()));
}

std::unique_ptr<ListParams> IRPCParams::CreateListParams() {
  return std::make_unique<ListParams>();
}

// Appends without looking for the key: a repeated key stays in the reply, but GetMap finds the
// earlier one.
void IRPCParams::AddNamed(std::string key, IRPCValue value) {
  members_.push_back(Member{std::move(key), true, std::move(value)});
}

void IRPCParams::AddPositional(IRPCValue value) {
  // Must run before the push_back below, while size() is still the index the new member will get.
  positional_.push_back(members_.size());
  members_.push_back(Member{std::string(), false, std::move(value)});
}
