/*
 * Builds tar and gzip bytes in memory for tests. tar_bytes writes a list of TarItem entries
 * through libarchive in restricted pax format, one 512-byte block per record; tar_file and the
 * other helpers fill in those items, and gzip_member wraps bytes in a single gzip member with
 * zlib. The second half assembles raw header blocks by hand, with octal fields, checksums and pax
 * records, so tar_sparse_map_bomb can emit archives whose sparse maps list a chosen number of
 * regions. Any failure aborts the test program.
 */
#include "tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace qn::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tar_builder: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TarItem tar_file(std::string path, std::string data, unsigned mode) {
  TarItem item;
  item.path = std::move(path);
  item.data = std::move(data);
  item.mode = mode;
  return item;
}

TarItem tar_folder(std::string path, unsigned mode) {
  TarItem item;
  item.path = std::move(path);
  item.type = TarItem::Type::directory;
  item.mode = mode;
  return item;
}

TarItem tar_symlink(std::string path, std::string target) {
  TarItem item;
  item.path = std::move(path);
  item.type = TarItem::Type::symlink;
  // Symlinks always get mode 0777.
  item.mode = 0777;
  item.link = std::move(target);
  return item;
}

// A hard link is written as a regular-file entry that names its target and carries no data.
TarItem tar_hardlink(std::string path, std::string target) {
  TarItem item;
  item.path = std::move(path);
  item.type = TarItem::Type::hardlink;
  item.link = std::move(target);
  return item;
}

std::string tar_bytes(const std::vector<TarItem>& items, bool end_marker) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  // One-block records and a last block of 1 byte mean no record padding, so the output ends
  // exactly with the two zero blocks of the end marker.
  archive_write_set_bytes_per_block(writer, 512);
  archive_write_set_bytes_in_last_block(writer, 1);
  // archive_write_open_memory writes into this fixed buffer and reports the length written in
  // `used`; the size allows room for each item's data plus header overhead.
  std::string out(items.size() * 4096 + 65536, '\0');
  for (const auto& item : items) out.resize(out.size() + item.data.size() + 1024);
  std::size_t used = 0;
  if (archive_write_open_memory(writer, out.data(), out.size(), &used) != ARCHIVE_OK) {
    die(archive_error_string(writer));
  }
  for (const TarItem& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_mtime(entry, item.mtime, 0);
    // A fixed owner and group keep the bytes independent of the user running the test.
    archive_entry_set_uid(entry, 1000);
    archive_entry_set_gid(entry, 1000);
    switch (item.type) {
      case TarItem::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        // A sparse item declares sparse_size as its full size, with one data region at offset 0
        // whose length is the given data.
        if (item.sparse_size >= 0) {
          archive_entry_set_size(entry, item.sparse_size);
          archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(item.data.size()));
        }
        break;
      case TarItem::Type::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarItem::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.link.c_str());
        break;
      case TarItem::Type::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.link.c_str());
        break;
    }
    archive_entry_set_perm(entry, item.mode);
    // Results below ARCHIVE_WARN are failures; warnings are tolerated.
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) die(archive_error_string(writer));
    // Only regular files with data get a data write; directories, links and empty files have none.
    if (item.type == TarItem::Type::file && !item.data.empty() &&
        archive_write_data(writer, item.data.data(), item.data.size()) < 0) {
      die(archive_error_string(writer));
    }
    archive_entry_free(entry);
  }
  if (archive_write_close(writer) != ARCHIVE_OK) die(archive_error_string(writer));
  archive_write_free(writer);
  out.resize(used);
  if (!end_marker) {
    // With one-block records the end marker is exactly the last two zero blocks.
    if (out.size() < 1024) die("archive shorter than its end marker");
    // Two 512-byte zero blocks, 1024 bytes, are dropped.
    out.resize(out.size() - 1024);
  }
  return out;
}

// One zero block, half of a tar end marker.
std::string tar_zero_block() { return std::string(512, '\0'); }

std::string gzip_member(const std::string& bytes) {
  z_stream stream{};
  // windowBits 15 + 16 selects the gzip wrapper around the deflate stream, at the fastest
  // compression level.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    die("deflateInit2");
  }
  // deflateBound plus a margin is enough for a single Z_FINISH call to finish, which the
  // Z_STREAM_END check requires.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TarItem tar_sparse_file(std::string path, std::string data, long long size) {
  TarItem item = tar_file(std::move(path), std::move(data));
  item.sparse_size = size;
  return item;
}

}  // namespace qn::test

namespace qn::test {
namespace {

constexpr std::size_t kBlock = 512;

// Writes `value` as zero-padded octal filling `width` - 1 digits and a NUL.
void put_octal(std::string& block, std::size_t at, std::size_t width, unsigned long long value) {
  // snprintf writes the NUL in the field's last byte, so width 8 and 0644 give "0000644" followed
  // by a NUL.
  std::snprintf(block.data() + at, width, "%0*llo", static_cast<int>(width - 1), value);
}

// Overwrites in place, so the block keeps its length.
void put_text(std::string& block, std::size_t at, const std::string& text) { block.replace(at, text.size(), text); }

// A header block: name, mode 0644, size, type; `gnu` chooses the old GNU magic over ustar's.
// The checksum is filled in by `seal`.
std::string header_block(const std::string& name, unsigned long long size, char type, bool gnu) {
  // Field offsets follow the ustar layout: name 0, mode 100, uid 108, gid 116, size 124, mtime
  // 136, type 156, magic 257; the name is cut to 99 bytes so a NUL remains.
  std::string block(kBlock, '\0');
  put_text(block, 0, name.substr(0, 99));
  put_octal(block, 100, 8, 0644);
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  put_octal(block, 124, 12, size);
  put_octal(block, 136, 12, 1600000000);
  block[156] = type;
  // Both magics are 8 bytes: "ustar" with two spaces and a NUL for GNU, or "ustar" with a NUL and
  // "00" for ustar.
  put_text(block, 257, gnu ? std::string("ustar  ", 8) : std::string("ustar\0" "00", 8));
  return block;
}

std::string seal(std::string block) {
  // The checksum is summed with its own field read as eight spaces, as tar requires.
  block.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (const unsigned char c : block) sum += c;
  // Six octal digits, a NUL and a space; the largest sum, 512 × 255 = 130560, is 377000 in octal
  // and still fits in six digits.
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  block[155] = ' ';
  return block;
}

std::string padded(std::string bytes) {
  // Rounds up to a whole number of blocks, so 700 bytes become 1024 and zero stays zero.
  bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return bytes;
}

// One pax record: "<length> key=value\n", the length counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

}  // namespace

// Emits one entry whose sparse map declares `regions` regions, each with offset 0 and size 0,
// followed by the end marker. The pax 1.0 form puts the map at the start of the entry's data; the
// old GNU form spreads it over the header and extension blocks.
std::string tar_sparse_map_bomb(const std::string& path, std::size_t regions, TarSparseMap format) {
  std::string out;
  if (format == TarSparseMap::pax_1_0) {
    // The pax extended header names the real path and a real size of 0, and the entry that follows
    // carries the map.
    const std::string attributes = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                                   pax_record("GNU.sparse.name", path) + pax_record("GNU.sparse.realsize", "0");
    out += seal(header_block("PaxHeaders/" + path, attributes.size(), 'x', false)) + padded(attributes);
    std::string map = std::to_string(regions) + "\n";
    map.reserve(map.size() + regions * 4);
    // The map is a region count line and then an offset line and a size line per region, so 2
    // regions give "2\n0\n0\n0\n0\n".
    for (std::size_t i = 0; i < regions; ++i) map += "0\n0\n";
    map = padded(std::move(map));
    // The size field holds the padded map length, so the entry's data is exactly the map.
    out += seal(header_block("GNUSparseFile.0/" + path, map.size(), '0', false)) + map;
  } else {
    // Four regions in the header, 21 in each extension block; each region: offset 0, size 0.
    std::string header = header_block(path, 0, 'S', true);
    std::size_t left = regions;
    for (std::size_t i = 0; i < 4 && left > 0; ++i, --left) {
      // Sparse entries start at offset 386 and are 24 bytes each: a 12-byte offset, then a 12-byte
      // size.
      put_octal(header, 386 + 24 * i, 12, 0);
      put_octal(header, 386 + 24 * i + 12, 12, 0);
    }
    put_octal(header, 483, 12, 0);  // the real size
    // Byte 482 is set to 1 while regions remain for extension blocks; for 30 regions the header
    // holds 4, the first extension 21 and a second extension the last 5.
    header[482] = left > 0 ? 1 : 0;
    out += seal(std::move(header));
    out.reserve(out.size() + (left / 21 + 1) * kBlock);
    while (left > 0) {
      std::string extension(kBlock, '\0');
      for (std::size_t i = 0; i < 21 && left > 0; ++i, --left) {
        put_octal(extension, 24 * i, 12, 0);
        put_octal(extension, 24 * i + 12, 12, 0);
      }
      // Byte 504 of an extension block is set to 1 when another extension block follows.
      extension[504] = left > 0 ? 1 : 0;
      out += extension;
    }
  }
  // Two zero blocks close the archive.
  return out + std::string(2 * kBlock, '\0');
}

}  // namespace qn::test
