/*
 * Checks the request readings, the success codes and the buffer helpers on their own, without a
 * registry or an adapter. Requests are built in memory by MakeRequest, and each reading is tried
 * on members that fit it and on some that are absent or of another kind.
 */
#include "handlers/handler_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/handler_test_support.h"

namespace {

using handler_test::Bool;
using handler_test::Int;
using handler_test::MakeRequest;
using handler_test::Positional;
using handler_test::Stream;
using handler_test::Text;

TEST(HandlerReadingsTest, MembersOfAnotherKindOrAbsentReadAsEmpty) {
  const IRPCParams request = MakeRequest({
      Text("text", "abc"),
      Stream("stream", std::string("a\0b", 3)),
      Int("int", 7),
      {"bool", 'b', "true", {}},
      Int("zero", 0),
      Positional("first"),
      Positional("second"),
  });

  EXPECT_EQ(ReadText(request, "text"), "abc");
  EXPECT_EQ(ReadText(request, "stream"), "");
  EXPECT_EQ(ReadText(request, "int"), "");
  EXPECT_EQ(ReadText(request, "missing"), "");

  // The length 3 is spelled out because a string built from the bare literal would stop at the
  // zero byte and hold only "a".
  EXPECT_EQ(ReadStream(request, "stream"), std::string("a\0b", 3));
  EXPECT_EQ(ReadStream(request, "text"), "");
  EXPECT_EQ(ReadStream(request, "missing"), "");

  EXPECT_EQ(ReadInt(request, "int"), 7);
  EXPECT_EQ(ReadInt(request, "text"), 0);
  // Conversion goes one way: a boolean does not read as an integer, yet the integer 7 reads as
  // true below.
  EXPECT_EQ(ReadInt(request, "bool"), 0);
  EXPECT_EQ(ReadInt(request, "missing"), 0);

  EXPECT_TRUE(ReadBool(request, "bool"));
  EXPECT_TRUE(ReadBool(request, "int"));
  EXPECT_FALSE(ReadBool(request, "zero"));
  EXPECT_FALSE(ReadBool(request, "text"));
  EXPECT_FALSE(ReadBool(request, "missing"));

  // Positions count the unnamed members alone: "first" is 0 although five named members precede
  // it.
  EXPECT_EQ(ReadPositionalText(request, 0), "first");
  EXPECT_EQ(ReadPositionalText(request, 1), "second");
  EXPECT_EQ(ReadPositionalText(request, 2), "");
}

TEST(HandlerReadingsTest, PositionalTextOfAnotherKindReadsAsEmpty) {
  // Here a value does exist at index 0, so the empty result comes from its kind and not from a
  // missing member.
  const IRPCParams request = MakeRequest({Bool(true)});
  EXPECT_EQ(ReadPositionalText(request, 0), "");
}

TEST(HandlerReadingsTest, EmptyStreamReadsAsEmptyBytes) {
  const IRPCParams request = MakeRequest({Stream("stream", "")});
  EXPECT_EQ(ReadStream(request, "stream"), "");
}

TEST(HandlerStatusTest, OnlyZeroOneAnd512AreSuccess) {
  for (int32_t code : {0, 1, 512}) EXPECT_TRUE(IsSuccessStatus(code)) << code;
  // The direct neighbours -1, 2, 511 and 513 would expose a range test in place of the three exact
  // codes.
  for (int32_t code : {-1, 2, 511, 513, 250539758}) EXPECT_FALSE(IsSuccessStatus(code)) << code;
}

TEST(HandlerBufferTest, AbsentBufferGivesEmptyBytesWhateverTheLength) {
  EXPECT_EQ(CopyOwnedBuffer(nullptr, 5), "");
  OwnedBuffer buffer = std::make_unique<unsigned char[]>(4);
  std::memcpy(buffer.get(), "a\0bc", 4);
  // Three of the four bytes are asked for: the zero byte must not end the copy, and the "c" must
  // stay out.
  EXPECT_EQ(CopyOwnedBuffer(buffer, 3), std::string("a\0b", 3));
  EXPECT_EQ(CopyOwnedBuffer(buffer, 0), "");
  EXPECT_EQ(CopyOwnedBuffer(buffer, -1), "");
}

TEST(HandlerBufferTest, EmptyTextIsAbsentOnlyWhereAbsenceIsAsked) {
  const std::string empty;
  const std::string bytes = "xy";
  EXPECT_EQ(BytesOrAbsent(empty), nullptr);
  EXPECT_NE(Bytes(empty), nullptr);
  // Compares addresses, not contents: both helpers have to point into the same string without
  // copying.
  EXPECT_EQ(BytesOrAbsent(bytes), Bytes(bytes));
  EXPECT_EQ(Length(bytes), 2);
}

}  // namespace
