// Pieces of a provider host acted out by a test (tests/remote_adapter_test_
// support.h's ScriptedHostStarter): reading the server's requests and sending
// the frames a test chooses, in the order it chooses, well-formed or not.
#pragma once

#include <cstdint>
#include <string>

#include "isolation/frame_reader.h"
#include "isolation/outgoing_frame.h"
#include "isolation/provider_load.h"
#include "isolation/wire_format.h"

// Reads the next frame whole; false at the end of the channel.
inline bool ReadRequest(FrameReader& reader, FrameHeader* header, std::string* payload = nullptr) {
  if (!reader.ReadHeader(header)) return false;
  std::string bytes(reader.remaining(), '\0');
  if (!reader.GetRaw(bytes.data(), bytes.size())) return false;
  if (payload != nullptr) *payload = std::move(bytes);
  return true;
}

inline void SendFrame(int channel, OutgoingFrame& frame) {
  frame.Send(channel, platform::Deadline::After(std::chrono::seconds(20)));
}

// Answers the kLoad request `load` as a host whose provider `name` loaded.
inline void ReplyLoaded(int channel, const FrameHeader& load, const std::string& name) {
  ProviderLoadReport report;
  report.opened = report.loaded = true;
  report.oes_name = name;
  OutgoingFrame reply(FrameKind::kReply, load.code, load.call);
  WireValue<ProviderLoadReport>::Put(reply, report);
  SendFrame(channel, reply);
}

// Reads the kLoad request and answers it as ReplyLoaded; false when none came.
inline bool ServeLoad(int channel, FrameReader& reader, const std::string& name) {
  FrameHeader load{};
  if (!ReadRequest(reader, &load) || load.code != static_cast<uint32_t>(Operation::kLoad)) {
    return false;
  }
  ReplyLoaded(channel, load, name);
  return true;
}

inline void SendLog(int channel, uint64_t call, const std::string& text) {
  OutgoingFrame frame(FrameKind::kLog, 0, call);
  frame.PutBytes(text);
  SendFrame(channel, frame);
}

// Reads until the server ends its side of the channel.
inline void WaitForEnd(FrameReader& reader) {
  FrameHeader header{};
  while (ReadRequest(reader, &header)) {
  }
}
