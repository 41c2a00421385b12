// How each kind of value an adapter operation takes or gives travels in a
// frame: WireValue<T>::Put writes it, Get reads it back (false when the frame
// is broken). A record travels as its fields, in the order of its one
// field list.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "adapters/adapter_records.h"
#include "isolation/frame_reader.h"
#include "isolation/outgoing_frame.h"

template <typename T, typename Enable = void>
struct WireValue;

// Integers, as they lie in memory.
template <typename T>
struct WireValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Put(OutgoingFrame& frame, T value) { frame.PutScalar(value); }
  static bool Get(FrameReader& reader, T* value) { return reader.GetScalar(value); }
};

// One byte, 0 or 1: any other value is refused rather than read into a bool.
template <>
struct WireValue<bool> {
  static void Put(OutgoingFrame& frame, bool value) { frame.PutScalar<uint8_t>(value ? 1 : 0); }
  static bool Get(FrameReader& reader, bool* value) {
    uint8_t byte = 0;
    if (!reader.GetScalar(&byte)) return false;
    if (byte > 1) return reader.Fail();
    *value = byte == 1;
    return true;
  }
};

template <>
struct WireValue<std::string> {
  static void Put(OutgoingFrame& frame, const std::string& text) { frame.PutBytes(text); }
  static bool Get(FrameReader& reader, std::string* text) { return reader.GetBytes(text); }
};

template <>
struct WireValue<std::vector<std::string>> {
  static void Put(OutgoingFrame& frame, const std::vector<std::string>& items) {
    frame.PutScalar<uint64_t>(items.size());
    for (const std::string& item : items) frame.PutBytes(item);
  }
  static bool Get(FrameReader& reader, std::vector<std::string>* items) {
    // Each item takes at least its 8-byte length, so the count is bounded by
    // what the frame holds.
    uint64_t count = 0;
    if (!reader.GetScalar(&count)) return false;
    if (count > reader.remaining() / sizeof(uint64_t)) return reader.Fail();
    items->assign(count, std::string());
    for (std::string& item : *items) {
      if (!reader.GetBytes(&item)) return false;
    }
    return true;
  }
};

// A record as the list of its fields, each travelling as its own type.
template <typename Record, auto... fields>
struct RecordWire {
  static void Put(OutgoingFrame& frame, const Record& record) {
    (WireValue<std::decay_t<decltype(record.*fields)>>::Put(frame, record.*fields), ...);
  }
  static bool Get(FrameReader& reader, Record* record) {
    return (WireValue<std::decay_t<decltype(record->*fields)>>::Get(reader, &(record->*fields)) &&
            ...);
  }
};

// The wire form of a record whose fields FIELDS lists (adapters/adapter_records.h):
// RecordWire of every field, in list order. A list entry names only its
// field, so the record comes in as the alias's parameter, and each entry adds
// ", &Listed::field" after it.
#define TVR_LISTED_FIELD(type, name) , &Listed::name
#define TVR_LISTED_RECORD_WIRE(Record, FIELDS)                      \
  template <typename Listed>                                        \
  using Record##Wire = RecordWire<Listed FIELDS(TVR_LISTED_FIELD)>; \
  template <>                                                       \
  struct WireValue<Record> : Record##Wire<Record> {};

TVR_LISTED_RECORD_WIRE(SignRequest, SIGN_REQUEST_FIELDS)
TVR_LISTED_RECORD_WIRE(VerifyRequest, VERIFY_REQUEST_FIELDS)
TVR_LISTED_RECORD_WIRE(SealImage, SEAL_IMAGE_FIELDS)
TVR_LISTED_RECORD_WIRE(SignatureInfo, SIGNATURE_INFO_FIELDS)
TVR_LISTED_RECORD_WIRE(ProviderTexts, PROVIDER_TEXTS_FIELDS)

#undef TVR_LISTED_RECORD_WIRE
#undef TVR_LISTED_FIELD
