// Build step: decodes a PNG image to 8-bit RGBA (not premultiplied, rows from the top) and writes a
// C++ source that defines the pixels as static read-only data.
//
//   png-rgba INPUT.png OUTPUT.cpp NAMESPACE SYMBOL [WIDTHxHEIGHT]
//
// With WIDTHxHEIGHT the image must have that size: code that declares the pixels with a fixed
// size would otherwise read past them or leave some out.

#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: png-rgba INPUT.png OUTPUT.cpp NAMESPACE SYMBOL [WIDTHxHEIGHT]\n");
    return 2;
  }
  unsigned want_width = 0, want_height = 0;
  if (argc == 6) {
    char rest = 0;
    if (std::sscanf(argv[5], "%ux%u%c", &want_width, &want_height, &rest) != 2) {
      std::fprintf(stderr, "png-rgba: the size %s is not written as WIDTHxHEIGHT\n", argv[5]);
      return 2;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "png-rgba: %s: %s\n", argv[1], image.message);
    return 1;
  }
  if (argc == 6 && (image.width != want_width || image.height != want_height)) {
    std::fprintf(stderr, "png-rgba: %s is %u x %u pixels, not %u x %u\n", argv[1], image.width, image.height,
                 want_width, want_height);
    png_image_free(&image);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "png-rgba: %s: %s\n", argv[1], image.message);
    return 1;
  }

  std::string ns = argv[3], symbol = argv[4];
  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated from " << argv[1] << " by png-rgba. Do not edit.\n"
      << "#include <cstdint>\n\nnamespace " << ns << " {\n\n"
      << "extern const std::uint32_t " << symbol << "_width = " << image.width << ";\n"
      << "extern const std::uint32_t " << symbol << "_height = " << image.height << ";\n"
      << "extern const std::uint8_t " << symbol << "_rgba[" << pixels.size() << "] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(pixels[i]) << ",";
  }
  out << "\n};\n\n}  // namespace " << ns << "\n";
  return out.good() ? 0 : 1;
}
