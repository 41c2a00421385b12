// A provider host is not trusted: its provider may have overwritten the
// host's memory before it replies. Feeds any bytes as a reply frame to the
// server's side of the channel and decodes it as the reply of one of the
// operations with the richest replies (output buffers, records, lists,
// in-out records); the reader must refuse what does not fit and never read
// or allocate beyond the frame.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "isolation/frame_reader.h"
#include "isolation/operation_codec.h"
#include "isolation/remote_plugin.h"

namespace {

template <typename Function, typename... Arguments>
void DecodeReply(FrameReader& reader, Function function, Arguments&&... arguments) {
  using Codec = decltype(operation_codec::CodecOf(function));
  using Result = decltype(operation_codec::ResultOf(function));
  auto tuple = std::forward_as_tuple(arguments...);
  typename Codec::ReplyStorage outputs;
  Result result{};
  std::optional<std::string> answer;
  if (Codec::GetReply(reader, outputs) && WireValue<Result>::Get(reader, &result) &&
      operation_codec::GetAnswer(reader, &answer) && reader.FrameFinished()) {
    Codec::MoveReply(outputs, tuple);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + sizeof(FrameHeader)) return 0;
  // A payload length beyond the input is one the server accepts by design
  // (up to kMaxReplyPayload) and would only exercise the allocator.
  FrameHeader header;
  std::memcpy(&header, data + 1, sizeof(header));
  if (header.length > size) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  int buffer_size = 1 << 20;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
  if (write(ends[0], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  close(ends[0]);
  FrameReader reader(ends[1]);
  if (reader.ReadHeader(&header)) {
    int32_t session = 1;
    switch (data[0] % 4) {
      case 0: {
        OwnedBuffer image, type;
        int image_length = 0, type_length = 0;
        int32_t width = 0, height = 0;
        const unsigned char seal[] = "seal";
        DecodeReply(reader, &CRF_OESPlugin::GetSealImage, session, seal, 4, nullptr, 0, 0, &image,
                    &image_length, &type, &type_length, &width, &height);
        break;
      }
      case 1: {
        SignatureInfo info;
        DecodeReply(reader, &CRF_OESPlugin::GetSealInfo, session, std::string("s"),
                    std::string("d"), std::string("i"), &info);
        break;
      }
      case 2: {
        std::vector<std::string> seals;
        DecodeReply(reader, &CRF_OESPlugin::GetSealList, session, &seals);
        break;
      }
      default: {
        VerifyRequest request;
        DecodeReply(reader, &CRF_OESPlugin::Verify, session, request);
        break;
      }
    }
  }
  close(ends[1]);
  return 0;
}
