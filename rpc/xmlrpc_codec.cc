// xmlrpc-c values to and from IRPCParams (see xmlrpc_codec.h). The C API
// keeps struct members in document order (the C++ value classes hand structs
// over as sorted maps).
#include "rpc/xmlrpc_codec.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "rpc/lifted_streams.h"
#include "rpc/xml_text.h"

namespace {

struct ValueRelease {
  void operator()(xmlrpc_value* value) const { xmlrpc_DECREF(value); }
};
using ValueRef = std::unique_ptr<xmlrpc_value, ValueRelease>;

// ---- request ----

std::string ReadString(xmlrpc_value* value) {
  XmlrpcEnv env;
  std::size_t length = 0;
  const char* chars = nullptr;
  xmlrpc_read_string_lp(env.get(), value, &length, &chars);
  env.Check();
  std::string text(chars, length);
  std::free(const_cast<char*>(chars));
  return text;
}

IRPCValue DecodeValue(xmlrpc_value* value, const LiftedStreams& lifted) {
  XmlrpcEnv env;
  switch (xmlrpc_value_type(value)) {
    case XMLRPC_TYPE_INT: {
      int number = 0;
      xmlrpc_read_int(env.get(), value, &number);
      env.Check();
      return IRPCValue::Int(number);
    }
    case XMLRPC_TYPE_BOOL: {
      xmlrpc_bool flag = 0;
      xmlrpc_read_bool(env.get(), value, &flag);
      env.Check();
      return IRPCValue::Bool(flag != 0);
    }
    case XMLRPC_TYPE_STRING:
      return IRPCValue::Text(ReadString(value));
    case XMLRPC_TYPE_BASE64: {
      std::size_t length = 0;
      const unsigned char* bytes = nullptr;
      xmlrpc_read_base64(env.get(), value, &length, &bytes);
      env.Check();
      // xmlrpc-c hands over a malloc'd copy; keep it instead of copying again.
      IRPCValue stream = IRPCValue::AdoptStream(const_cast<unsigned char*>(bytes), length);
      std::optional<IRPCValue> marked = lifted.StreamFor(stream.bytes());
      return marked ? std::move(*marked) : std::move(stream);
    }
    case XMLRPC_TYPE_ARRAY:
      // No handler reads the elements of a request list; only its kind counts.
      return IRPCValue::List({});
    default:
      return IRPCValue::None();
  }
}

void DecodeStructMembers(xmlrpc_value* structure, const LiftedStreams& lifted,
                         IRPCParams* request) {
  XmlrpcEnv env;
  const int count = xmlrpc_struct_size(env.get(), structure);
  env.Check();
  for (int index = 0; index < count; ++index) {
    xmlrpc_value* key = nullptr;
    xmlrpc_value* value = nullptr;
    xmlrpc_struct_read_member(env.get(), structure, index, &key, &value);
    env.Check();
    const ValueRef key_ref(key);
    const ValueRef value_ref(value);
    request->AddNamed(ReadString(key), DecodeValue(value, lifted));
  }
}

// ---- reply ----

// xmlrpc-c leaves the result undefined when it reports an error.
ValueRef Checked(XmlrpcEnv& env, xmlrpc_value* created) {
  env.Check();
  return ValueRef(created);
}

ValueRef EncodeBytes(std::string_view bytes) {
  XmlrpcEnv env;
  return Checked(env, xmlrpc_base64_new(env.get(), bytes.size(),
                                        reinterpret_cast<const unsigned char*>(bytes.data())));
}

ValueRef EncodeText(std::string_view bytes) {
  if (IsXmlText(bytes)) {
    XmlrpcEnv env;
    // The _cr form keeps carriage returns as they are (sent as &#x0d;).
    xmlrpc_value* text = xmlrpc_string_new_lp_cr(env.get(), bytes.size(), bytes.data());
    if (!env.get()->fault_occurred) return ValueRef(text);
    // This xmlrpc-c release refuses characters beyond U+FFFF in strings;
    // such a text goes as base64 like any other it cannot carry.
  }
  return EncodeBytes(bytes);
}

void Append(xmlrpc_value* array, const ValueRef& item) {
  XmlrpcEnv env;
  xmlrpc_array_append_item(env.get(), array, item.get());
  env.Check();
}

ValueRef EncodeValue(const IRPCValue& value) {
  XmlrpcEnv env;
  switch (value.kind()) {
    case IRPCValue::Kind::kInt:
      return Checked(env, xmlrpc_int_new(env.get(), value.GetInt()));
    case IRPCValue::Kind::kBool:
      return Checked(env, xmlrpc_bool_new(env.get(), value.GetBool()));
    case IRPCValue::Kind::kText:
      return EncodeText(value.bytes());
    case IRPCValue::Kind::kStream:
      return EncodeBytes(value.bytes());
    case IRPCValue::Kind::kList: {
      ValueRef array = Checked(env, xmlrpc_array_new(env.get()));
      for (const std::string& text : value.list()) Append(array.get(), EncodeText(text));
      return array;
    }
    case IRPCValue::Kind::kNone:
      break;
  }
  // Replies are built only through the Add operations, which never add a
  // member without a kind; an empty text keeps the reply well formed anyway.
  return EncodeText({});
}

ValueRef NewStruct() {
  XmlrpcEnv env;
  return Checked(env, xmlrpc_struct_new(env.get()));
}

void SetMember(xmlrpc_value* structure, const std::string& key, const ValueRef& value) {
  XmlrpcEnv env;
  xmlrpc_struct_set_value_n(env.get(), structure, key.data(), key.size(), value.get());
  env.Check();
}

}  // namespace

std::string TakeBlock(xmlrpc_mem_block* block) {
  std::string bytes(XMLRPC_MEMBLOCK_CONTENTS(char, block), XMLRPC_MEMBLOCK_SIZE(char, block));
  XMLRPC_MEMBLOCK_FREE(char, block);
  return bytes;
}

IRPCParams DecodeRequest(xmlrpc_value* param_array, const LiftedStreams& lifted) {
  IRPCParams request;
  XmlrpcEnv env;
  const int count = xmlrpc_array_size(env.get(), param_array);
  env.Check();
  for (int index = 0; index < count; ++index) {
    xmlrpc_value* item = nullptr;
    xmlrpc_array_read_item(env.get(), param_array, index, &item);
    env.Check();
    const ValueRef param(item);
    if (xmlrpc_value_type(param.get()) == XMLRPC_TYPE_STRUCT) {
      DecodeStructMembers(param.get(), lifted, &request);
    } else {
      request.AddPositional(DecodeValue(param.get(), lifted));
    }
  }
  return request;
}

xmlrpc_value* EncodeReply(const IRPCParams& reply) {
  const auto& members = reply.members();
  bool all_named = true;
  for (const auto& member : members) all_named = all_named && member.named;

  ValueRef result;
  if (all_named) {
    result = NewStruct();
    for (const auto& member : members)
      SetMember(result.get(), member.key, EncodeValue(member.value));
  } else {
    XmlrpcEnv env;
    result = Checked(env, xmlrpc_array_new(env.get()));
    ValueRef run;  // the struct of the current run of named members
    for (const auto& member : members) {
      if (!member.named) {
        if (run) Append(result.get(), run);
        run.reset();
        Append(result.get(), EncodeValue(member.value));
        continue;
      }
      if (!run) run = NewStruct();
      SetMember(run.get(), member.key, EncodeValue(member.value));
    }
    if (run) Append(result.get(), run);
  }
  return result.release();
}
