// Draws the application icons in config/icons from the page's mark (ui/icon.svg), a 64 x 64
// pixel-art picture: 32 x 32 by averaging 2 x 2 cells, with exactly twelve transparent pixels
// cutting off each corner and every other pixel opaque; larger sizes by repeating the mark's cells.
//
//   make_icons <icon.svg> <icons-dir>
//   make_icons --hicolor <icon.svg> <theme-dir> <icon-name>
//       the desktop's icons: <theme-dir>/<N>x<N>/apps/<icon-name>.png for the theme's sizes
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A square RGBA picture stored row by row, four bytes per pixel; at(x, y) points at that pixel's
// red byte.
struct Picture {
  int size = 0;
  std::vector<std::uint8_t> rgba;  // size * size * 4
  std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * size + x) * 4]; }
};

// Takes the width as the side length and copies row by row through the rowstride, which drops any
// row padding. A pixbuf without alpha gets 255 for every pixel.
Picture from_pixbuf(GdkPixbuf* pixbuf) {
  Picture p;
  p.size = gdk_pixbuf_get_width(pixbuf);
  p.rgba.resize(static_cast<std::size_t>(p.size) * p.size * 4);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < p.size; ++y) {
    for (int x = 0; x < p.size; ++x) {
      const guchar* s = px + y * stride + x * channels;
      std::uint8_t* d = p.at(x, y);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = channels == 4 ? s[3] : 255;
    }
  }
  return p;
}

GdkPixbuf* to_pixbuf(Picture& p) {
  // The pixbuf is always 8-bit RGB with alpha. Rows are copied one at a time because its rowstride
  // can exceed size * 4.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, p.size, p.size);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* px = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < p.size; ++y) std::copy_n(p.at(0, y), p.size * 4, px + y * stride);
  return pixbuf;
}

// True for the twelve pixels of each corner of a 32 x 32 icon that are cut off.
bool corner_cut(int x, int y) {
  // Taking the distance to the nearest edge on each axis folds all four corners onto one. For
  // example, (3, 1) has dx 3 and dy 1 and is cut, while (2, 2) is kept.
  const int dy = std::min(y, 31 - y), dx = std::min(x, 31 - x);
  return (dy < 2 && dx < 4) || (dy < 4 && dx < 2);
}

// Needs a picture at least 64 pixels on a side, since output pixel (x, y) reads the source cells
// 2x to 2x+1 and 2y to 2y+1.
Picture icon32(Picture& big) {
  Picture p{32, std::vector<std::uint8_t>(32 * 32 * 4)};
  const std::uint8_t* edge = big.at(big.size / 2, 0);  // the frame's colour backs soft pixels
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* d = p.at(x, y);
      if (corner_cut(x, y)) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      // Colours are weighted by their alpha before averaging, so transparent cells add no colour,
      // and the remaining 1 - alpha is filled with the edge colour. Four transparent cells give
      // exactly the edge colour; four opaque ones give their plain average.
      double rgb[3] = {0, 0, 0}, alpha = 0;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          const std::uint8_t* s = big.at(x * 2 + i, y * 2 + j);
          double a = s[3] / 255.0;
          for (int c = 0; c < 3; ++c) rgb[c] += s[c] * a / 4;
          alpha += a / 4;
        }
      }
      // Adding 0.5 before the cast rounds to the nearest value instead of truncating.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(rgb[c] + edge[c] * (1 - alpha) + 0.5);
      d[3] = 255;
    }
  }
  return p;
}

// Nearest-neighbour enlargement: with factor 2, output pixel (5, 3) copies source pixel (2, 1), so
// each source pixel becomes a factor x factor block.
Picture upscale(Picture& small, int factor) {
  Picture p{small.size * factor, std::vector<std::uint8_t>(small.rgba.size() * factor * factor)};
  for (int y = 0; y < p.size; ++y) {
    for (int x = 0; x < p.size; ++x) std::copy_n(small.at(x / factor, y / factor), 4, p.at(x, y));
  }
  return p;
}

std::string png_bytes(Picture& p) {
  GdkPixbuf* pixbuf = to_pixbuf(p);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The option list after the error pointer is ended by nullptr. On failure the tool exits instead
  // of returning.
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    std::cerr << "make_icons: " << error->message << "\n";
    std::exit(1);
  }
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::cerr << "make_icons: cannot write " << path << "\n";
    std::exit(1);
  }
}

// Writes little-endian integers, the byte order the icon file format uses.
void put16(std::string& s, unsigned v) { s.push_back(char(v & 0xff)), s.push_back(char(v >> 8)); }
void put32(std::string& s, unsigned v) { put16(s, v & 0xffff), put16(s, v >> 16); }

// An icon file whose images are PNG streams.
std::string ico_bytes(std::vector<Picture*> pictures) {
  std::string head, body;
  // The header holds a reserved 0, type 1 for an icon, then the number of images.
  put16(head, 0), put16(head, 1), put16(head, static_cast<unsigned>(pictures.size()));
  // Image data begins after the 6-byte header and one 16-byte directory entry per picture. With
  // four pictures, the first PNG sits at byte 70.
  unsigned offset = 6 + 16 * static_cast<unsigned>(pictures.size());
  for (Picture* p : pictures) {
    std::string png = png_bytes(*p);
    // In the icon format a size byte of 0 stands for 256, so the 256-pixel picture is written that
    // way.
    head.push_back(char(p->size >= 256 ? 0 : p->size));
    head.push_back(char(p->size >= 256 ? 0 : p->size));
    head.push_back(0), head.push_back(0);
    // Colour planes 1 and 32 bits per pixel, then the PNG's length and its offset; the offset then
    // advances by that length for the next picture.
    put16(head, 1), put16(head, 32);
    put32(head, static_cast<unsigned>(png.size())), put32(head, offset);
    offset += static_cast<unsigned>(png.size());
    body += png;
  }
  return head + body;
}

// The mark drawn at its own 64 x 64 pixels; ends the tool on failure.
Picture load_mark(const char* svg_path) {
  GError* error = nullptr;
  // The loader scales the drawing to fit within 64 x 64 and keeps its aspect ratio.
  GdkPixbuf* svg = gdk_pixbuf_new_from_file_at_size(svg_path, 64, 64, &error);
  if (!svg) {
    std::cerr << "make_icons: " << svg_path << ": " << error->message << "\n";
    std::exit(1);
  }
  Picture mark = from_pixbuf(svg);
  g_object_unref(svg);
  if (mark.size != 64) {
    std::cerr << "make_icons: the mark must be square\n";
    std::exit(1);
  }
  return mark;
}

// The icon theme's sizes: 32 as the window icon, 64 the mark itself, larger ones by repeating cells.
int write_hicolor(const char* svg_path, const std::string& theme_dir, const std::string& name) {
  Picture mark = load_mark(svg_path);
  Picture i32 = icon32(mark);
  Picture i128 = upscale(mark, 2), i256 = upscale(mark, 4), i512 = upscale(mark, 8);
  for (Picture* p : {&i32, &mark, &i128, &i256, &i512}) {
    const std::string size = std::to_string(p->size) + "x" + std::to_string(p->size);
    const std::string dir = theme_dir + "/" + size + "/apps";
    // g_mkdir_with_parents also succeeds when the directory already exists.
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
      std::cerr << "make_icons: cannot create " << dir << "\n";
      return 1;
    }
    write(dir + "/" + name + ".png", png_bytes(*p));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only exactly five arguments starting with --hicolor select the theme form. Any count other
  // than three otherwise prints usage and returns 2.
  if (argc == 5 && std::string(argv[1]) == "--hicolor") return write_hicolor(argv[2], argv[3], argv[4]);
  if (argc != 3) {
    std::cerr << "usage: make_icons <icon.svg> <icons-dir>\n"
                 "       make_icons --hicolor <icon.svg> <theme-dir> <icon-name>\n";
    return 2;
  }
  Picture mark = load_mark(argv[1]);
  const std::string dir = argv[2];
  Picture i32 = icon32(mark);
  Picture i128 = upscale(mark, 2), i256 = upscale(mark, 4), i512 = upscale(mark, 8);
  write(dir + "/32x32.png", png_bytes(i32));
  write(dir + "/128x128.png", png_bytes(i128));
  // The @2x file holds the 256-pixel picture, and icon.png holds the 512-pixel one.
  write(dir + "/128x128@2x.png", png_bytes(i256));
  write(dir + "/icon.png", png_bytes(i512));
  // The icon file gathers the 32, 64, 128 and 256 pixel pictures; the 512-pixel one is not
  // included.
  write(dir + "/icon.ico", ico_bytes({&i32, &mark, &i128, &i256}));
  return 0;
}
