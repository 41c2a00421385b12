// Conversion between xmlrpc-c values and IRPCParams. Internal to rpc/.
//
// Request: the call's params in order; each `struct` param contributes its
// members as named members in document order, every other param is one
// positional member. int/i4, boolean, string (and untyped), base64 and array
// have kinds; any other type becomes a member without a kind.
//
// Reply: all members named gives one struct in the order added (no members:
// an empty struct); otherwise an array with one element per positional member
// and one struct per run of consecutive named members. Texts travel as
// `string` when IsXmlText accepts them and xmlrpc-c can carry them (this
// release cannot carry characters beyond U+FFFF), else as `base64` of the
// same bytes.
//
// xmlrpc-c reads request strings with XML's line-end handling: a carriage
// return, escaped or not, arrives as a line feed, as with any XML parser.
//
// Both throw RpcFault when xmlrpc-c reports an error. Pure; safe from any
// thread.
#pragma once

#include <xmlrpc-c/base.h>

#include <string>

#include "rpc/rpc_library.h"

class LiftedStreams;

// An XML-RPC fault to send instead of a result.
struct RpcFault {
  int code;
  std::string text;
};

// An xmlrpc_env that is cleaned up on every path. Check turns a reported
// error into an RpcFault for the caller.
class XmlrpcEnv {
 public:
  XmlrpcEnv() { xmlrpc_env_init(&env_); }
  ~XmlrpcEnv() { xmlrpc_env_clean(&env_); }
  XmlrpcEnv(const XmlrpcEnv&) = delete;
  XmlrpcEnv& operator=(const XmlrpcEnv&) = delete;

  xmlrpc_env* get() { return &env_; }
  bool failed() const { return env_.fault_occurred != 0; }
  void Check() const {
    if (failed()) throw RpcFault{env_.fault_code, env_.fault_string};
  }

 private:
  xmlrpc_env env_;
};

// Takes over a memory block's bytes as a string and frees the block.
std::string TakeBlock(xmlrpc_mem_block* block);

// `param_array` is the call's params, an xmlrpc-c array; it is only read.
// A base64 value that marks one of `lifted` is that stream.
IRPCParams DecodeRequest(xmlrpc_value* param_array, const LiftedStreams& lifted);
// A new value; the caller owns the reference.
xmlrpc_value* EncodeReply(const IRPCParams& reply);
