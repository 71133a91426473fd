// Build-time helper: packs PNG images into one Windows icon file.
//
//   icopack out.ico in-16.png in-32.png in-48.png
//
// Each image goes in whole as a PNG-compressed entry, which every browser
// reads; its size comes from the PNG header.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icopack out.ico image.png...\n");
    return 2;
  }
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    std::string png;
    if (!readFile(argv[i], png)) {
      std::fprintf(stderr, "icopack: cannot read %s\n", argv[i]);
      return 1;
    }
    // The signature, then the IHDR chunk with width and height.
    if (png.size() < 24 || png.compare(0, 8, kSignature) != 0 || png.compare(12, 4, "IHDR") != 0) {
      std::fprintf(stderr, "icopack: %s is not a PNG image\n", argv[i]);
      return 1;
    }
    std::uint32_t w = be32(png, 16), h = be32(png, 20);
    if (w == 0 || h == 0 || w > 256 || h > 256) {
      std::fprintf(stderr, "icopack: %s is %ux%u; an icon entry is at most 256x256\n", argv[i], w, h);
      return 1;
    }
    images.push_back(std::move(png));
  }

  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // type: icon
  put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& png : images) {
    std::uint32_t w = be32(png, 16), h = be32(png, 20);
    out += static_cast<char>(w == 256 ? 0 : w);  // 0 stands for 256
    out += static_cast<char>(h == 256 ? 0 : h);
    out += '\0';  // no palette
    out += '\0';  // reserved
    put16(out, 1);   // colour planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(png.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const auto& png : images) out += png;

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  if (!file.write(out.data(), static_cast<std::streamsize>(out.size()))) {
    std::fprintf(stderr, "icopack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
