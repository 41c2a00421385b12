#include "isolation/wire_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "adapters/adapter_records.h"
#include "isolation/frame_reader.h"
#include "isolation/outgoing_frame.h"
#include "tests/piece_source.h"

namespace {

// A value of `Type` that no other field of the record holds and that is not
// the field's zero, so a field lost on the way, or read into its neighbour,
// shows.
template <typename Type>
Type Distinct(const std::string& name, int index);

template <>
std::string Distinct<std::string>(const std::string& name, int index) {
  return name + std::string(1, '\0') + std::to_string(index);  // zero bytes travel too
}

template <>
int32_t Distinct<int32_t>(const std::string&, int index) {
  return -1000 - index;
}

template <>
bool Distinct<bool>(const std::string&, int) {
  return true;  // a record's only flag: any value but its zero is distinct
}

// Every field of a listed record, from the record's own field list: filled
// with distinct values, and compared one by one.
template <typename Record>
struct ListedFields;

#define TVR_FILL_FIELD(type, name)               \
  record->name = Distinct<type>(#name, ++index); \
  EXPECT_NE(record->name, type{}) << #name << " kept its zero value";
#define TVR_EXPECT_FIELD(type, name) EXPECT_EQ(received.name, sent.name) << #name;
#define TVR_LISTED_FIELDS(Record, FIELDS)                                 \
  template <>                                                             \
  struct ListedFields<Record> {                                           \
    static void Fill(Record* record) {                                    \
      int index = 0;                                                      \
      FIELDS(TVR_FILL_FIELD)                                              \
    }                                                                     \
    static void ExpectEqual(const Record& received, const Record& sent) { \
      FIELDS(TVR_EXPECT_FIELD)                                            \
    }                                                                     \
  };

TVR_LISTED_FIELDS(SignRequest, SIGN_REQUEST_FIELDS)
TVR_LISTED_FIELDS(VerifyRequest, VERIFY_REQUEST_FIELDS)
TVR_LISTED_FIELDS(SealImage, SEAL_IMAGE_FIELDS)
TVR_LISTED_FIELDS(SignatureInfo, SIGNATURE_INFO_FIELDS)
TVR_LISTED_FIELDS(ProviderTexts, PROVIDER_TEXTS_FIELDS)

#undef TVR_LISTED_FIELDS
#undef TVR_EXPECT_FIELD
#undef TVR_FILL_FIELD

template <typename Record>
class ListedRecordWireTest : public ::testing::Test {};

using ListedRecords =
    ::testing::Types<SignRequest, VerifyRequest, SealImage, SignatureInfo, ProviderTexts>;
TYPED_TEST_SUITE(ListedRecordWireTest, ListedRecords);

// Each field crosses the frame into its own field of the record read back,
// and the frame holds nothing else: a field left out of the wire form, or
// read into another, fails here.
TYPED_TEST(ListedRecordWireTest, EveryFieldCrossesTheFrame) {
  TypeParam sent;
  ListedFields<TypeParam>::Fill(&sent);
  OutgoingFrame frame(FrameKind::kReply, 1, 1);
  WireValue<TypeParam>::Put(frame, sent);

  PieceSource source(frame.Bytes(), {});
  FrameReader reader(source);
  FrameHeader header{};
  ASSERT_TRUE(reader.ReadHeader(&header));
  TypeParam received;
  ASSERT_TRUE(WireValue<TypeParam>::Get(reader, &received));
  EXPECT_TRUE(reader.FrameFinished());
  ListedFields<TypeParam>::ExpectEqual(received, sent);
}

// A frame cut anywhere inside the record is refused, never read as a record
// with fields missing.
TYPED_TEST(ListedRecordWireTest, ACutFrameIsRefused) {
  TypeParam sent;
  ListedFields<TypeParam>::Fill(&sent);
  OutgoingFrame frame(FrameKind::kReply, 1, 1);
  WireValue<TypeParam>::Put(frame, sent);
  const std::string whole = frame.Bytes();
  const size_t payload = whole.size() - sizeof(FrameHeader);

  // The header keeps its length, so the reader knows the frame is short.
  for (const size_t kept : {size_t{0}, payload / 2, payload - 1}) {
    SCOPED_TRACE(kept);
    PieceSource source(whole.substr(0, sizeof(FrameHeader) + kept), {});
    FrameReader reader(source);
    FrameHeader header{};
    ASSERT_TRUE(reader.ReadHeader(&header));
    TypeParam received;
    EXPECT_FALSE(WireValue<TypeParam>::Get(reader, &received));
  }
}

}  // namespace
