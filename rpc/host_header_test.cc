/*
 * Runs a table of header values through IsLoopbackHostHeader and compares each result with the
 * expected one, covering accepted spellings, malformed ports and brackets, and foreign hosts that
 * merely begin with a loopback name.
 */
#include "rpc/host_header.h"

#include <gtest/gtest.h>

namespace {

TEST(HostHeaderTest, AcceptsOnlyLoopbackNamesWithAnOptionalPort) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:9000", true},
      {"localhost", true},
      {"LocalHost:1", true},
      {"[::1]", true},
      {"[::1]:9000", true},
      {" localhost ", true},
      {"", false},
      {"::1", false},
      {"[::1", false},
      {"[::2]:9000", false},
      {"127.0.0.2", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"evil.example", false},
      {"evil.example:9000", false},
      {"localhost:", false},
      {"localhost:90a", false},
      {"localhost:9000:1", false},
      {"[::1]x", false},
      {"localhost@evil.example", false},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed value tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHostHeader(c.value), c.expected) << c.value;
}

}  // namespace
