#include "providers/soft_seal/seal_image.h"

#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace soft_seal {
namespace {

constexpr int kSide = 240;
constexpr double kCentre = kSide / 2.0;
constexpr std::array<std::uint8_t, 3> kSealRed{0xE0, 0x10, 0x10};

// Rings as (inner radius, outer radius) in pixels.
constexpr double kOuterRingFrom = 104.0, kOuterRingTo = 116.0;
constexpr double kInnerRingFrom = 95.0, kInnerRingTo = 99.0;
constexpr double kStarRadius = 52.0;
// The inner corners of a regular five-pointed star lie at this share of the
// outer radius (sin 18 degrees / sin 126 degrees).
constexpr double kStarInnerShare = 0.381966;

// Sub-pixel samples per axis; their share inside the picture is the pixel's
// coverage, which smooths the edges.
constexpr int kSamples = 4;

struct Point {
  double x;
  double y;
};

std::array<Point, 10> StarCorners() {
  std::array<Point, 10> corners{};
  for (int i = 0; i < 10; ++i) {
    const double radius = i % 2 == 0 ? kStarRadius : kStarRadius * kStarInnerShare;
    // The first point faces straight up.
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    corners[i] = {kCentre + radius * std::cos(angle), kCentre + radius * std::sin(angle)};
  }
  return corners;
}

// Even-odd test against the star's outline.
bool InsidePolygon(const std::array<Point, 10>& corners, Point p) {
  bool inside = false;
  for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
    const Point a = corners[i], b = corners[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

bool InsideSeal(const std::array<Point, 10>& star, Point p) {
  const double distance = std::hypot(p.x - kCentre, p.y - kCentre);
  return (distance >= kOuterRingFrom && distance <= kOuterRingTo) ||
         (distance >= kInnerRingFrom && distance <= kInnerRingTo) || InsidePolygon(star, p);
}

std::vector<std::uint8_t> DrawPixels() {
  const std::array<Point, 10> star = StarCorners();
  std::vector<std::uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Point sample{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
          if (InsideSeal(star, sample)) ++covered;
        }
      }
      if (covered == 0) continue;
      std::uint8_t* pixel = &pixels[(static_cast<size_t>(y) * kSide + x) * 4];
      pixel[0] = kSealRed[0];
      pixel[1] = kSealRed[1];
      pixel[2] = kSealRed[2];
      pixel[3] = static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples));
    }
  }
  return pixels;
}

}  // namespace

std::string DrawSealImage() {
  const std::vector<std::uint8_t> pixels = DrawPixels();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    return "";
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return "";
  }
  png.resize(size);
  return png;
}

std::optional<ImageSize> PngImageSize(std::string_view png) {
  constexpr size_t kSignatureLength = 8;
  if (png.size() < kSignatureLength ||
      png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, kSignatureLength) != 0) {
    return std::nullopt;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads the signature and the header chunk only.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  const ImageSize size{static_cast<int>(image.width), static_cast<int>(image.height)};
  png_image_free(&image);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

}  // namespace soft_seal
