// Fuzzes the provider-call helper against a provider whose results, reported
// lengths and output bytes all come from the fuzzer: lengths that lie in
// either call, negative or huge lengths, failures after either call, and
// writes that fill whatever buffer the helper hands over.
//
// What must hold, whatever the provider does: the helper never reads or
// writes outside a buffer it allocated (AddressSanitizer), never allocates
// more than its bound (the run's -malloc_limit_mb), and on success hands the
// caller exactly the bytes the provider wrote, cut to the buffer the helper
// allocated.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/provider_call.h"
#include "tests/fake_plugin.h"

namespace {

using namespace oes_call;

FuzzedDataProvider* g_input = nullptr;

// What the last second call wrote into one output, to check delivery.
struct Written {
  bool called = false;
  int given_length = 0;  // the length the helper said its buffer holds
  std::string bytes;     // what the provider wrote at the buffer's start
  int reported = 0;      // the length the provider reported back
};
std::vector<Written> g_written;

int32_t PickResult() {
  static constexpr int32_t kResults[] = {0, 0, 0, 0, 1, 512, -1, 7, 0x0EEEEEEE, INT32_MIN};
  return g_input->PickValueInArray(kResults);
}

// A length as a provider might report it: mostly small, sometimes just past
// the bound or far beyond it, negative, or anything. Lengths between 4 KiB
// and the bound are left out on purpose: each costs a large zero-filled
// buffer and slows the search without reaching other code (the unit tests
// take a length at the bound).
int PickLength() {
  const int kind = g_input->ConsumeIntegralInRange(0, 15);
  if (kind < 12) return g_input->ConsumeIntegralInRange<int>(0, 64);
  if (kind < 14) return g_input->ConsumeIntegralInRange<int>(0, 4096);
  if (kind == 14) {
    static constexpr int kEdges[] = {-1, INT32_MIN, OES_MAX_OUTPUT_LENGTH + 1, INT32_MAX};
    return g_input->PickValueInArray(kEdges);
  }
  const int any = g_input->ConsumeIntegral<int>();
  return any > 4096 && any <= OES_MAX_OUTPUT_LENGTH ? any & 4095 : any;
}

// One output pair of an export. The first call (absent buffer) only reports
// a length; the second writes at most the length the helper gave, which a
// provider may always fill, then reports any length.
void Answer(unsigned char* buffer, int* length, size_t index) {
  if (g_written.size() <= index) g_written.resize(index + 1);
  Written& written = g_written[index];
  if (buffer == nullptr) {
    *length = PickLength();
    written = Written{};
    return;
  }
  written.called = true;
  written.given_length = *length;
  const size_t room = static_cast<size_t>(std::max(*length, 0));
  written.bytes = g_input->ConsumeBytesAsString(room);
  std::memcpy(buffer, written.bytes.data(), written.bytes.size());
  *length = written.reported = PickLength();
}

int OneText(int, const unsigned char* input, int input_length, unsigned char* text, int* length) {
  // Reading the whole input makes ASan object if the helper passed a wrong length.
  volatile unsigned char sink = 0;
  for (int i = 0; i < input_length; ++i) sink = sink ^ input[i];
  Answer(text, length, 0);
  return PickResult();
}

int TwoTexts(int, unsigned char* first, int* first_length, unsigned char* second,
             int* second_length) {
  Answer(first, first_length, 0);
  Answer(second, second_length, 1);
  return PickResult();
}

int NoOutput(int, const unsigned char*, int) { return PickResult(); }

int Message(int, int, unsigned char* message, int* message_length) {
  Answer(message, message_length, 0);
  return PickResult();
}

void IgnoreLog(int, std::string) {}

// The bytes a caller may see of output `index`: what the provider wrote,
// zero-filled to the buffer, cut to the reported length clamped to the
// buffer of `buffer_size` bytes.
std::string Expected(size_t index, size_t buffer_size) {
  const Written& written = g_written[index];
  std::string buffer(buffer_size, '\0');
  std::copy_n(written.bytes.begin(), std::min(written.bytes.size(), buffer_size), buffer.begin());
  const size_t reported = static_cast<size_t>(std::max(written.reported, 0));
  buffer.resize(std::min(reported, buffer_size));
  return buffer;
}

void Require(bool holds) {
  if (!holds) std::abort();
}

bool Succeeded(int32_t result) { return result == 0; }

// One operation of the helper, chosen and configured by the input.
void RunOperation(FakePlugin& adapter) {
  ProviderCall call(adapter.CallContext(), "Fuzz_Export", 5);
  if (g_input->ConsumeBool()) call.Returns({1});
  if (g_input->ConsumeBool()) call.Accepts({512});
  if (g_input->ConsumeBool()) call.FailsOnlyWhenNegative();
  g_written.clear();

  switch (g_input->ConsumeIntegralInRange(0, 6)) {
    case 0: {  // one text, length + 1 buffer, exact bytes
      std::string text;
      const std::string input = g_input->ConsumeRandomLengthString(64);
      const int32_t result = call.Query(&OneText, 5, In(input), Out(&text));
      if (Succeeded(result) && !g_written.empty() && g_written[0].called) {
        Require(text == Expected(0, static_cast<size_t>(g_written[0].given_length) + 1));
      }
      break;
    }
    case 1: {  // two texts, the first in an exact buffer
      std::string first;
      std::string second;
      const int32_t result = call.Query(&TwoTexts, 5, Out(&first).Exact(), Out(&second));
      if (Succeeded(result) && g_written.size() == 2 && g_written[1].called) {
        Require(first == Expected(0, static_cast<size_t>(g_written[0].given_length)));
        Require(second == Expected(1, static_cast<size_t>(g_written[1].given_length) + 1));
      }
      break;
    }
    case 2: {  // a buffer handed to the caller, none when the length is 0
      OwnedBuffer buffer;
      int length = 0;
      std::string unused;
      const int32_t result =
          call.Query(&TwoTexts, 5, Out(&buffer, &length).ExactOrNone(), Out(&unused).UpToZero());
      if (Succeeded(result) && buffer && g_written.size() == 2 && g_written[0].called) {
        const size_t size = static_cast<size_t>(g_written[0].given_length);
        Require(length >= 0 && static_cast<size_t>(length) <= size);
        Require(std::string(reinterpret_cast<const char*>(buffer.get()), length) ==
                Expected(0, size));
      }
      if (!Succeeded(result)) Require(!buffer);
      break;
    }
    case 3: {  // a list split at zero bytes
      std::vector<std::string> list;
      const std::string input = g_input->ConsumeRandomLengthString(16);
      call.Query(&OneText, 5, In(input), Out(&list).Traced());
      for (const std::string& item : list) Require(!item.empty() && item.find('\0') == item.npos);
      break;
    }
    case 4: {  // a text up to its first zero, UTF-8 checked
      std::string text;
      call.Query(&OneText, 5, In(std::string()), Out(&text).UpToZero().Utf8Checked());
      Require(text.find('\0') == text.npos);
      break;
    }
    case 5: {  // an error text
      const ErrorTexts texts{"missing", "empty"};
      const int32_t code = g_input->ConsumeIntegral<int32_t>();
      call.ErrorMessage(code, "Fuzz_Export", texts, &Message, 5, code, MessageOut());
      break;
    }
    default: {  // one call without outputs
      const std::string input = g_input->ConsumeRandomLengthString(16);
      call.Once(&NoOutput, 5, In(input));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  g_input = &input;
  FakePlugin adapter("Fuzz");
  adapter.SetLogCallback(&IgnoreLog);
  for (int operations = 0; operations < 8 && input.remaining_bytes() > 0; ++operations) {
    RunOperation(adapter);
  }
  g_input = nullptr;
  return 0;
}
