// The seal picture: drawing the provider's own seal image (a PNG), and the
// size of any PNG a user puts in its place.
// Threads: the functions share no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace soft_seal {

// The drawn seal: 240 x 240 RGBA on a transparent background, a red outer
// ring, a thinner inner ring and a five-pointed star, edges anti-aliased.
// Empty when the PNG cannot be written.
std::string DrawSealImage();

struct ImageSize {
  int width = 0;
  int height = 0;
};

// Width and height from the PNG header (IHDR), after checking the PNG
// signature; nothing when `png` is no PNG image.
std::optional<ImageSize> PngImageSize(std::string_view png);

}  // namespace soft_seal
