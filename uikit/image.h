// Decoded images and image descriptors.
//
// An image is decoded once (PNG, JPEG, BMP, GIF through stb_image) into premultiplied 32-bit pixels
// in the native byte order of 0xAARRGGBB (what cairo calls ARGB32). An image carries its scale: an
// "@2x" file holds 2 pixels per logical pixel.
//
// Image descriptor (the value of bkimage, normalimage, foreimage, ...): a bare file name, or
// space-separated key='value' pairs:
//   file='name.png'          file in the skin archive
//   res='136' restype='PNG'  a resource of the program instead of a file
//   dest='l,t,r,b'           where inside the control the image is drawn (default: the whole control)
//   source='l,t,r,b'         the part of the image to draw, in logical pixels (default: all of it)
//   corner='l,t,r,b'         border widths kept unstretched while the middle stretches (nine-slice)
//   fade='0..255'            opacity (default 255)
//   hole='true'              nine-slice without the middle
// Unknown keys are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/geometry.h"

namespace uikit {

struct Image {
  int width = 0, height = 0;  // in pixels
  int scale = 1;              // pixels per logical pixel
  std::vector<uint32_t> pixels;  // premultiplied ARGB32, row after row
  // A backend's own form of the image (a cairo surface), made on first use.
  mutable std::shared_ptr<void> backendCache;

  int LogicalWidth() const { return (width + scale - 1) / scale; }
  int LogicalHeight() const { return (height + scale - 1) / scale; }
};
using ImagePtr = std::shared_ptr<const Image>;

// Decodes image bytes; nullptr (with the decoder's reason in `error`) when they are not an image.
ImagePtr DecodeImage(std::string_view bytes, int scale = 1, std::string* error = nullptr);
// Encodes as PNG (un-premultiplied RGBA). Empty on failure.
std::string EncodePng(const Image& image);

struct ImageDescriptor {
  std::string file;
  uint32_t resId = 0;     // with resType: a resource instead of a file
  std::string resType;
  Rect dest;              // empty: the whole control
  bool hasDest = false;
  Rect source;
  bool hasSource = false;
  Rect corner;
  uint8_t fade = 255;
  bool hole = false;
  bool IsEmpty() const { return file.empty() && resType.empty(); }
};
// Reads a descriptor; false when the text is neither a file name nor key='value' pairs.
bool ParseImageDescriptor(std::string_view text, ImageDescriptor& out);

}  // namespace uikit
