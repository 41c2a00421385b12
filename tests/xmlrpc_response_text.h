// Test support: an XML-RPC reply body as a short comparable text, so a test
// states the reply it expects in one line: "{StatusCode=i:0,Session=s:12}",
// "[b:1]" or "fault:-509". Test-only.
#pragma once

#include <gtest/gtest.h>
#include <xmlrpc-c/base.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Printable ASCII stays; every other byte becomes \xHH.
inline std::string Escape(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xFF would be negative and print as ffffffff instead of
    // ff.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, as \x5c, so a newline byte and the literal text \x0a stay
    // distinct.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

// Borrows the value and leaves the caller's reference alone. Arrays and structs recurse, each
// level with its own env, whose errors are checked once after the switch.
inline std::string Render(xmlrpc_value* value) {
  xmlrpc_env env;
  xmlrpc_env_init(&env);
  std::string out;
  switch (xmlrpc_value_type(value)) {
    case XMLRPC_TYPE_INT: {
      int number = 0;
      xmlrpc_read_int(&env, value, &number);
      out = "i:" + std::to_string(number);
      break;
    }
    case XMLRPC_TYPE_BOOL: {
      xmlrpc_bool flag = 0;
      xmlrpc_read_bool(&env, value, &flag);
      out = flag ? "b:1" : "b:0";
      break;
    }
    case XMLRPC_TYPE_STRING: {
      std::size_t length = 0;
      const char* chars = nullptr;
      xmlrpc_read_string_lp(&env, value, &length, &chars);
      // The explicit length keeps zero bytes inside the string. The library allocated chars for
      // the caller, so it is freed once its content is copied.
      out = "s:" + Escape(std::string_view(chars, length));
      std::free(const_cast<char*>(chars));
      break;
    }
    case XMLRPC_TYPE_BASE64: {
      std::size_t length = 0;
      const unsigned char* bytes = nullptr;
      xmlrpc_read_base64(&env, value, &length, &bytes);
      // Shows the decoded bytes, not the base64 text; the prefix sets them apart from a string of
      // equal content.
      out = "64:" + Escape(std::string_view(reinterpret_cast<const char*>(bytes), length));
      std::free(const_cast<unsigned char*>(bytes));
      break;
    }
    case XMLRPC_TYPE_ARRAY: {
      out = "[";
      const int size = xmlrpc_array_size(&env, value);
      for (int i = 0; i < size; ++i) {
        xmlrpc_value* item = nullptr;
        xmlrpc_array_read_item(&env, value, i, &item);
        out += (i ? "," : "") + Render(item);
        // Reading an item hands out a new reference, which must be released after rendering.
        xmlrpc_DECREF(item);
      }
      out += "]";
      break;
    }
    case XMLRPC_TYPE_STRUCT: {
      out = "{";
      const int size = xmlrpc_struct_size(&env, value);
      // Members appear in the struct's own order, unsorted, so an expected text must list them in
      // that order.
      for (int i = 0; i < size; ++i) {
        xmlrpc_value* key = nullptr;
        xmlrpc_value* member = nullptr;
        xmlrpc_struct_read_member(&env, value, i, &key, &member);
        std::size_t length = 0;
        const char* chars = nullptr;
        xmlrpc_read_string_lp(&env, key, &length, &chars);
        out += (i ? "," : "") + std::string(chars, length) + "=" + Render(member);
        std::free(const_cast<char*>(chars));
        xmlrpc_DECREF(key);
        xmlrpc_DECREF(member);
      }
      out += "}";
      break;
    }
    default:
      // Types without a case above, such as doubles, all give this same text whatever their value.
      out = "other";
  }
  // Must come before the clean, which releases fault_string.
  EXPECT_FALSE(env.fault_occurred) << env.fault_string;
  xmlrpc_env_clean(&env);
  return out;
}

// The reply body as text: the rendered result, or "fault:<code>".
inline std::string RenderResponse(const std::string& body) {
  xmlrpc_env env;
  xmlrpc_env_init(&env);
  xmlrpc_value* result = nullptr;
  int fault_code = 0;
  const char* fault_text = nullptr;
  xmlrpc_parse_response2(&env, body.data(), body.size(), &result, &fault_code, &fault_text);
  std::string out;
  // Checked first, because result and fault_text mean something only after a successful parse.
  // Then a non-null fault_text marks a fault reply, and otherwise result holds a reference to
  // release.
  if (env.fault_occurred) {
    out = std::string("unparsable: ") + env.fault_string;
  } else if (fault_text != nullptr) {
    out = "fault:" + std::to_string(fault_code);
    std::free(const_cast<char*>(fault_text));
  } else {
    out = Render(result);
    xmlrpc_DECREF(result);
  }
  xmlrpc_env_clean(&env);
  return out;
}
