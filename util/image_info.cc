#include "util/image_info.h"

#include <algorithm>
#include <cstring>

namespace {

// Only the first bytes identify a format; nothing past them is read.
constexpr int kHeaderLength = 10;

struct Signature {
  int offset;
  const char* bytes;
  int length;
  const char* type;
};

// Tried in order; the first match decides. A ZIP container ("PK") is how OFD
// documents are stored.
constexpr Signature kSignatures[] = {
    {0, "GIF", 3, "GIF"}, {1, "PNG", 3, "PNG"},  {0, "BM", 2, "BMP"},     {6, "JFIF", 4, "JPG"},
    {0, "PK", 2, "ofd"},  {0, "II*", 3, "TIFF"}, {0, "MM\0*", 4, "TIFF"},
};

}  // namespace

std::string GetImageInfo(const unsigned char* image, int length) {
  if (image == nullptr || length <= 0) return "";
  const int header_length = std::min(length, kHeaderLength);
  for (const Signature& signature : kSignatures) {
    if (signature.offset + signature.length <= header_length &&
        std::memcmp(image + signature.offset, signature.bytes, signature.length) == 0) {
      return signature.type;
    }
  }
  return "";
}
