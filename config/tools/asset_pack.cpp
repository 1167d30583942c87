// Build-time tool: turns the page files into C++ data built into the launcher.
//
//   asset_pack assets <out.cpp> <ui-dir> <bridge-script> <relative-file>...
//     Brotli-compresses every file, lays out the perfect-hash slots, hashes the bridge script
//     for the page policy and writes the embedded asset table and the bridge script.
//   asset_pack icon <out.cpp> <png>
//     Decodes a 32 x 32 PNG with alpha into the default window icon's RGBA bytes.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_hash.h"

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return static_cast<bool>(in) || in.eof();
}

// A C++ string literal holding `bytes`, octal escapes where needed, split into lines.
std::string literal(std::string_view bytes) {
  std::string out = "\n    \"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    char piece[8];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      piece[0] = static_cast<char>(c);
      piece[1] = 0;
    } else {
      std::snprintf(piece, sizeof piece, "\\%03o", c);
    }
    out += piece;
    column += std::string_view(piece).size();
    if (column >= 96) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  out += "\"";
  return out;
}

bool compress(const std::string& in, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string sha256_source_expression(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[128];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool write_if_changed(const std::string& path, const std::string& text) {
  std::string old;
  if (read_file(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int pack_assets(int argc, char** argv) {
  const std::string out_path = argv[2];
  const std::string ui_dir = argv[3];
  std::string bridge;
  if (!read_file(argv[4], bridge)) {
    std::cerr << "asset_pack: cannot read " << argv[4] << "\n";
    return 1;
  }
  std::vector<std::string> paths;
  std::ostringstream data;
  for (int i = 5; i < argc; ++i) {
    std::string rel = argv[i];
    std::string bytes, stored;
    if (!read_file(ui_dir + "/" + rel, bytes)) {
      std::cerr << "asset_pack: cannot read " << ui_dir << "/" << rel << "\n";
      return 1;
    }
    if (!compress(bytes, stored)) {
      std::cerr << "asset_pack: cannot compress " << rel << "\n";
      return 1;
    }
    data << "const unsigned char kStored" << paths.size() << "[] =" << literal(stored) << ";\n";
    paths.push_back("/" + rel);
  }
  std::vector<std::string_view> keys(paths.begin(), paths.end());
  qn::AssetSlots slots = qn::build_asset_slots(keys);

  std::ostringstream o;
  o << "// Generated when the launcher is built from the files in ui; do not edit.\n"
    << "#include \"config/app_context.h\"\n\nnamespace qn {\nnamespace {\n\n"
    << data.str();
  if (!paths.empty()) {
    o << "\nconst StoredAsset kEntries[] = {\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      o << "    {\"" << paths[i] << "\", {kStored" << i << ", sizeof kStored" << i << " - 1}},\n";
    }
    o << "};\n";
  }
  o << "\nconst std::int32_t kSlots[] = {";
  for (std::size_t i = 0; i < slots.slots.size(); ++i) o << (i ? ", " : "") << slots.slots[i];
  o << "};\n\n"
    << "const std::string_view kGlobalScriptHashes[] = {\"" << sha256_source_expression(bridge) << "\"};\n"
    << "const PageHashes kPageHashes[] = {{\"/index.html\", {}}};\n\n"
    << "const char kBridgeScript[] =" << literal(bridge) << ";\n\n"
    << "}  // namespace\n\n"
    << "AssetTable embedded_asset_table() {\n"
    << "  return AssetTable{.entries = " << (paths.empty() ? "{}" : "kEntries") << ", .slots = kSlots, .seed = "
    << slots.seed << "u,\n"
    << "                    .global_script_hashes = kGlobalScriptHashes, .page_hashes = kPageHashes};\n}\n\n"
    << "std::string_view shell_bridge_script() { return {kBridgeScript, sizeof kBridgeScript - 1}; }\n\n"
    << "}  // namespace qn\n";
  if (!write_if_changed(out_path, o.str())) {
    std::cerr << "asset_pack: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

int pack_icon(char** argv) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[3], &error);
  if (!pixbuf) {
    std::cerr << "asset_pack: " << argv[3] << ": " << (error ? error->message : "cannot load") << "\n";
    if (error) g_error_free(error);
    return 1;
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (w != 32 || h != 32 || !gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    std::cerr << "asset_pack: " << argv[3] << " is not a 32 x 32 RGBA picture\n";
    g_object_unref(pixbuf);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string rgba;
  for (int y = 0; y < h; ++y) rgba.append(reinterpret_cast<const char*>(pixels + y * stride), static_cast<std::size_t>(w) * 4);
  g_object_unref(pixbuf);

  std::ostringstream o;
  o << "// Generated when the launcher is built from config/icons/32x32.png; do not edit.\n"
    << "#include \"config/window_icon.h\"\n\nnamespace qn {\nnamespace {\n\n"
    << "const unsigned char kPixels[] =" << literal(rgba) << ";\n\n}  // namespace\n\n"
    << "WindowIcon default_window_icon() { return WindowIcon{32, 32, {kPixels, sizeof kPixels - 1}}; }\n\n"
    << "}  // namespace qn\n";
  if (!write_if_changed(argv[2], o.str())) {
    std::cerr << "asset_pack: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == "assets") return pack_assets(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "icon") return pack_icon(argv);
  std::cerr << "usage: asset_pack assets <out.cpp> <ui-dir> <bridge-script> <file>...\n"
               "       asset_pack icon <out.cpp> <png>\n";
  return 2;
}
