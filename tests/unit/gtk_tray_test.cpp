// Tray icons turned into PNG files by the desktop backend: a picture too large for an icon is
// refused as soon as its size is known, whatever the format, and a PNG cut short is not shown.
// Only the image loaders are used: no display is needed.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "shell/platform/linux/gtk_tray.h"

namespace {

using shell::Bytes;

// PNG stores numbers big-endian and a little-endian TIFF ("II") does not. For example, 0x01020304
// is written as 01 02 03 04 in big-endian and 04 03 02 01 otherwise.
void put32(Bytes& out, std::uint32_t value, bool big_endian = true) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (big_endian ? 24 - 8 * i : 8 * i)));
}

// Produces a zlib stream, the form that PNG image data uses. The buffer is sized by compressBound,
// then shrunk to the bytes compress2 actually wrote.
Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// Lays out a PNG chunk: length, type, body, then a CRC computed over the type and body together.
void chunk(Bytes& png, std::string_view type, const Bytes& body) {
  put32(png, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  put32(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A grey PNG whose header says `width` x `height` and whose data holds `rows` rows (all of them
// by default), or for an interlaced picture the first `rows` of its seven passes.
Bytes png(std::uint32_t width, std::uint32_t height, std::uint32_t rows = ~0u, bool interlaced = false) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put32(header, width);
  put32(header, height);
  // Bit depth 8, grey colour type, default compression and filter methods, then the interlace
  // flag.
  header.insert(header.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  chunk(png, "IHDR", header);
  Bytes raw;
  auto add_rows = [&](std::uint32_t w, std::uint32_t h) {
    // Each row is a filter byte of 0 followed by w grey pixels; a pass with no columns adds no
    // rows at all.
    for (std::uint32_t y = 0; w > 0 && y < h; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), w, static_cast<std::uint8_t>(y * 16));
    }
  };
  if (interlaced) {
    // Each entry is the first column, first row, column step and row step of one of the seven
    // interlace passes.
    const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : std::span(passes).first(std::min<std::uint32_t>(rows, 7))) {
      // The pixels of a pass are ceil((size - start) / step). For width 13 in the pass {4, 0, 8,
      // 8}: (13 - 4 + 7) / 8 = 2 columns; for height 11: (11 + 7) / 8 = 2 rows.
      add_rows(width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0,
               height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0);
    }
  } else {
    add_rows(width, std::min(rows, height));
  }
  chunk(png, "IDAT", deflated(raw));
  chunk(png, "IEND", {});
  return png;
}

// A grey TIFF with one strip that holds the first row only.
Bytes tiff(std::uint32_t width, std::uint32_t height) {
  const Bytes strip = deflated(Bytes(width, 0x80));
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  // The strip follows the 8-byte header, the 2-byte entry count, 9 entries of 12 bytes and a
  // 4-byte next-directory offset: 8 + 2 + 108 + 4 = 122.
  const std::uint32_t strip_at = 8 + 2 + 9 * 12 + 4;
  const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                           {259, 3, 8},     {262, 3, 1},      {273, 4, strip_at},
                           {277, 3, 1},     {278, 4, height}, {279, 4, static_cast<std::uint32_t>(strip.size())}};
  Bytes out = {'I', 'I', 42, 0};
  // Offset 8: the directory starts right after the header.
  put32(out, 8, false);
  out.insert(out.end(), {9, 0});
  for (const Entry& e : entries) {
    // Each 12-byte entry holds its tag, its type, a count of 1, then a 4-byte value written after
    // it.
    out.insert(out.end(), {static_cast<std::uint8_t>(e.tag), static_cast<std::uint8_t>(e.tag >> 8),
                           static_cast<std::uint8_t>(e.type), 0, 1, 0, 0, 0});
    put32(out, e.value, false);
  }
  // A next-directory offset of 0 marks this as the only directory.
  put32(out, 0, false);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

Bytes svg(std::uint32_t width, std::uint32_t height) {
  const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
                           std::to_string(height) + "'><rect width='10' height='10' fill='red'/></svg>";
  return Bytes(text.begin(), text.end());
}

const std::string k_too_large = "the image is larger than 2048 x 2048 pixels";

TEST(TrayImage, APictureLargerThanAnIconIsRefusedBeforeItsPixelsAreMade) {
  struct Case {
    const char* what;
    Bytes image;
  };
  // The first PNG holds data for one row only, so it is tiny. It must be refused from its header's
  // size before any pixels are made.
  const Case cases[] = {
      {"a PNG of a few bytes that claims 30000 x 30000", png(30000, 30000, 1)},
      {"a PNG one pixel too wide", png(2049, 1)},
      {"an SVG, drawn only when the loader closes", svg(30000, 30000)},
      {"an SVG one pixel too high", svg(1, 2049)},
      {"a TIFF, decoded only when the loader closes", tiff(20000, 20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = shell::linux_gtk::image_to_png(c.image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, k_too_large);
  }
}

TEST(TrayImage, APngCutShortIsRefusedAndAWholeOneShown) {
  // Each image here is whole, including a PNG and an SVG exactly at the 2048 limit and a TIFF
  // whose single strip covers its one row.
  for (const Bytes& whole : {png(16, 16), png(2048, 3), png(13, 11, ~0u, true), svg(2048, 2048), tiff(16, 1)}) {
    auto result = shell::linux_gtk::image_to_png(whole);
    EXPECT_TRUE(result) << result.error().message;
  }
  const Bytes full = png(16, 16);
  struct Case {
    const char* what;
    Bytes image;
  };
  const Case cases[] = {
      {"cut inside its image data", Bytes(full.begin(), full.end() - 12 - 8)},
      {"cut before IEND", Bytes(full.begin(), full.end() - 12)},
      {"image data for 4 of its 16 rows", png(16, 16, 4)},
      {"interlaced, data for 5 of its 7 passes", png(13, 11, 5, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = shell::linux_gtk::image_to_png(c.image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the PNG image is cut short");
  }
}

}  // namespace
