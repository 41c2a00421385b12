// Names an image format from its first bytes: "GIF", "PNG", "BMP", "JPG",
// "ofd" (any ZIP container), "TIFF", or "" when none matches.
// Looks at no more than the first 10 bytes. Stateless.
#pragma once

#include <string>

std::string GetImageInfo(const unsigned char* image, int length);
