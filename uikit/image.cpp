/*
 * Turns encoded image bytes into premultiplied ARGB32 Images through stb_image, turns such Images
 * back into PNG bytes, and parses the text form of image descriptors. DecodeImage reads the header
 * with stbi_info to check the size before the full decode, then premultiplies each RGBA pixel.
 * EncodePng reverses the premultiplication before passing RGBA rows to stb's PNG writer.
 * ParseImageDescriptor reads a bare file name or key='value' pairs into an ImageDescriptor whose
 * unset fields keep their defaults.
 */
#include "uikit/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <climits>
#include <cstring>

#include "uikit/geometry.h"

namespace uikit {

ImagePtr DecodeImage(std::string_view bytes, int scale, std::string* error) {
  // stb takes the length as an int, so longer input is refused here.
  if (bytes.empty() || bytes.size() > INT_MAX) {
    if (error) *error = "no data";
    return nullptr;
  }
  int w = 0, h = 0, n = 0;
  // Refuse absurd dimensions before decoding: no skin picture comes near 8192 pixels a side or 16
  // million pixels (64 MiB decoded).
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h, &n) ||
      w <= 0 || h <= 0 || w > 8192 || h > 8192 || static_cast<int64_t>(w) * h > (16 << 20)) {
    if (error) *error = stbi_failure_reason() ? stbi_failure_reason() : "not an image";
    return nullptr;
  }
  // The last argument asks stb for four channels whatever the file holds, so rgba is w*h*4 bytes;
  // n still reports the file's own channel count.
  unsigned char* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!rgba) {
    if (error) *error = stbi_failure_reason() ? stbi_failure_reason() : "not an image";
    return nullptr;
  }
  auto image = std::make_shared<Image>();
  image->width = w;
  image->height = h;
  // A scale below 1 becomes 1, so the divisions in LogicalWidth and LogicalHeight always divide by
  // a positive number.
  image->scale = scale < 1 ? 1 : scale;
  image->pixels.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    const unsigned char* p = rgba + i * 4;
    uint32_t a = p[3];
    // Premultiplies with rounding: red 200 at alpha 128 gives (200*128+127)/255 = 25727/255 = 100.
    uint32_t r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
    // Packed as one 0xAARRGGBB integer, so the bytes in memory follow the machine's byte order, as
    // cairo's ARGB32 does.
    image->pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  stbi_image_free(rgba);
  return image;
}

std::string EncodePng(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  std::vector<unsigned char> rgba(static_cast<size_t>(image.width) * image.height * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    uint32_t px = image.pixels[i];
    uint32_t a = px >> 24;
    // Un-premultiplies with rounding and caps the result at 255; alpha 0 gives 0. Red 100 at alpha
    // 128 gives (25500+64)/128 = 199, so a 200 that was decoded earlier comes back as 199.
    auto un = [&](uint32_t c) { return a ? static_cast<unsigned char>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : 0; };
    rgba[i * 4 + 0] = un((px >> 16) & 0xFF);
    rgba[i * 4 + 1] = un((px >> 8) & 0xFF);
    rgba[i * 4 + 2] = un(px & 0xFF);
    rgba[i * 4 + 3] = static_cast<unsigned char>(a);
  }
  std::string out;
  // stb calls the lambda with successive chunks of the PNG, and ctx is &out, so the chunks are
  // appended in order; each row is width*4 bytes.
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, image.width, image.height, 4, rgba.data(), image.width * 4);
  return out;
}

// Fields start at their defaults in d, and out is assigned only on the paths that return true.
bool ParseImageDescriptor(std::string_view text, ImageDescriptor& out) {
  ImageDescriptor d;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  skip();
  if (i == text.size()) {
    out = d;
    return true;  // empty: no image
  }
  // The test covers the whole text, so anything without both an '=' and a quote is a file name;
  // "a=b.png", for example, is a file name.
  if (text.find('=') == std::string_view::npos || text.find('\'') == std::string_view::npos) {
    // A bare file name.
    std::string_view name = text.substr(i);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Only trailing spaces are trimmed; trailing tabs and newlines stay part of the name.
    d.file = std::string(name);
    out = d;
    return true;
  }
  while (true) {
    skip();
    if (i >= text.size()) break;
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return false;
    // The key runs up to the next '='. Leading whitespace was skipped before this point, and
    // trailing spaces are trimmed.
    std::string_view key = text.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    i = eq + 1;
    skip();
    if (i >= text.size() || text[i] != '\'') return false;
    // There is no escape, so a value ends at the next quote and cannot contain one.
    size_t close = text.find('\'', i + 1);
    if (close == std::string_view::npos) return false;
    std::string_view value = text.substr(i + 1, close - i - 1);
    i = close + 1;
    int n = 0;
    if (key == "file") d.file = std::string(value);
    else if (key == "res") {
      // A res that does not parse, or is zero or negative, leaves resId at 0.
      if (ParseInt(value, n) && n > 0) d.resId = static_cast<uint32_t>(n);
    } else if (key == "restype") d.resType = std::string(value);
    else if (key == "dest") d.hasDest = ParseRect(value, d.dest);
    else if (key == "source") d.hasSource = ParseRect(value, d.source);
    else if (key == "corner") ParseRect(value, d.corner);
    else if (key == "fade") {
      // Out-of-range values are clamped: 300 becomes 255 and -5 becomes 0.
      if (ParseInt(value, n)) d.fade = static_cast<uint8_t>(std::clamp(n, 0, 255));
    } else if (key == "hole") ParseBool(value, d.hole);
    // other keys (mask, xtiled, ytiled...) are ignored
  }
  // restype counts only together with a valid res. Without one it is cleared, so a descriptor with
  // only restype is empty. With res and no restype it becomes "PNG".
  if (d.resId == 0) d.resType.clear();
  else if (d.resType.empty()) d.resType = "PNG";
  out = d;
  return true;
}

}  // namespace uikit
