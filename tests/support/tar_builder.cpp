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
  item.mode = 0777;
  item.link = std::move(target);
  return item;
}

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
  archive_write_set_bytes_per_block(writer, 512);
  archive_write_set_bytes_in_last_block(writer, 1);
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
    archive_entry_set_uid(entry, 1000);
    archive_entry_set_gid(entry, 1000);
    switch (item.type) {
      case TarItem::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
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
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) die(archive_error_string(writer));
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
    out.resize(out.size() - 1024);
  }
  return out;
}

std::string tar_zero_block() { return std::string(512, '\0'); }

std::string gzip_member(const std::string& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    die("deflateInit2");
  }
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
