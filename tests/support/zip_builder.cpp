/*
 * Writes zip archives for tests through libzip, then patches bytes that libzip cannot produce.
 * write_zip adds each ZipItem with its data, compression, host, external attributes and optional
 * PKWARE password; if any item needs a patch, patch_archive rewrites names, CRC-32s, methods and
 * declared sizes in the central directory and local headers. write_zip_sharing_data turns a
 * one-entry archive into many central directory records that all point at the same local entry.
 * The small builders fill a ZipItem for Unix files, DOS files, folders and symbolic links.
 */
#include "zip_builder.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qn::test {
namespace {

// Names are handed to libzip as C strings, so NUL bytes are swapped for this byte before adding
// and written back by patch_archive.
constexpr char kNulPlaceholder = '\x7f';

// Zip fields are little-endian: the bytes 50 4b 01 02 read as 0x02014b50.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

std::string stored_name(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\0', kNulPlaceholder);
  return s;
}

bool needs_patch(const ZipItem& item) {
  return item.name.find('\0') != std::string::npos || item.corrupt_crc || item.method_override ||
         item.patched_name || item.declared_size || item.declared_compressed_size;
}

// Applies the byte patches that libzip cannot be asked for: NUL bytes in names, a wrong CRC-32,
// another compression method. Works on archives without Zip64 records, which is all tests need.
bool patch_archive(const std::filesystem::path& path, const std::vector<ZipItem>& items,
                   std::string* error) {
  std::string bytes = read_bytes(path);
  // The last end-of-central-directory signature is taken; offset 10 holds the total entry count
  // and offset 16 the central directory's start.
  const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) {
    if (error) *error = "no end of central directory";
    return false;
  }
  const std::size_t count = le16(bytes, eocd + 10);
  std::size_t at = le32(bytes, eocd + 16);
  for (std::size_t i = 0; i < count; ++i) {
    if (le32(bytes, at) != 0x02014b50) {
      if (error) *error = "bad central directory";
      return false;
    }
    // Central record fields used: method at 10, CRC at 16, compressed size at 20, size at 24, name
    // length at 28, extra and comment lengths at 30 and 32, local header offset at 42, name at 46;
    // in the local header the name starts at 30.
    const std::size_t name_length = le16(bytes, at + 28);
    const std::string name = bytes.substr(at + 46, name_length);
    const std::size_t local = le32(bytes, at + 42);
    for (const ZipItem& item : items) {
      // Items are matched by the name libzip stored, so "a\0b" matches the stored "a\x7fb".
      if (!needs_patch(item) || stored_name(item.name) != name) continue;
      const std::string& final_name = item.patched_name.value_or(item.name);
      // The name is overwritten in place, so no offset shifts: "a\0b" and "a\x7fb" are both 3
      // bytes, but a patched name of any other length is refused.
      if (final_name.size() != name_length) {
        if (error) *error = "a patched name must keep its length";
        return false;
      }
      std::memcpy(&bytes[at + 46], final_name.data(), name_length);
      std::memcpy(&bytes[local + 30], final_name.data(), name_length);
      if (item.corrupt_crc) {
        // XOR with all ones changes every bit, so the stored CRC always differs from the real one,
        // in both headers.
        put32(bytes, at + 16, le32(bytes, at + 16) ^ 0xffffffffu);
        put32(bytes, local + 14, le32(bytes, local + 14) ^ 0xffffffffu);
      }
      // Declared sizes change only the central directory record; the local header keeps the real
      // sizes.
      if (item.declared_size) put32(bytes, at + 24, *item.declared_size);
      if (item.declared_compressed_size) put32(bytes, at + 20, *item.declared_compressed_size);
      if (item.method_override) {
        put16(bytes, at + 10, *item.method_override);
        put16(bytes, local + 8, *item.method_override);
      }
    }
    // Moves to the next record: 46 fixed bytes plus name, extra field and comment.
    at += 46 + name_length + le16(bytes, at + 30) + le16(bytes, at + 32);
  }
  return write_bytes(path, bytes);
}

}  // namespace

ZipItem unix_file(std::string name, std::string data, std::uint32_t mode) {
  ZipItem item;
  item.name = std::move(name);
  item.data = std::move(data);
  item.host = ZIP_OPSYS_UNIX;
  // External attributes keep the Unix mode in their upper 16 bits, so 0755 becomes 0755 << 16.
  item.attributes = mode << 16;
  return item;
}

ZipItem dos_file(std::string name, std::string data, bool read_only) {
  ZipItem item;
  item.name = std::move(name);
  item.data = std::move(data);
  item.host = ZIP_OPSYS_DOS;
  item.attributes = 0x20u | (read_only ? 0x01u : 0u);  // "archive" bit, plus read-only
  return item;
}

ZipItem zip_folder(std::string name, std::uint32_t permissions) {
  ZipItem item;
  item.name = std::move(name);
  item.host = ZIP_OPSYS_UNIX;
  // 0040000 is the Unix directory type, combined with the permissions in the upper half; 0x10 is
  // the DOS directory bit in the lower half.
  item.attributes = ((0040000u | permissions) << 16) | 0x10u;
  item.deflate = false;
  return item;
}

ZipItem zip_symlink(std::string name, std::string target) {
  ZipItem item;
  item.name = std::move(name);
  item.data = std::move(target);
  item.host = ZIP_OPSYS_UNIX;
  // 0120777 is the Unix symbolic link type with all permission bits; the target is the entry's
  // data, stored uncompressed.
  item.attributes = 0120777u << 16;
  item.deflate = false;
  return item;
}

bool write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items,
               std::string* error) {
  auto failed = [&](zip_t* archive, const std::string& what) {
    if (error) *error = what + ": " + (archive ? zip_strerror(archive) : "cannot open");
    // zip_discard frees the archive without writing it.
    if (archive) zip_discard(archive);
    return false;
  };
  if (items.empty()) {
    // libzip writes no file for an archive without entries: write the bare end record.
    return write_bytes(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  }
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return failed(nullptr, "zip_open " + path.string());
  for (const ZipItem& item : items) {
    // libzip copies nothing here: the buffers live in `items` until zip_close.
    zip_source_t* source = zip_source_buffer(archive, item.data.data(), item.data.size(), 0);
    if (source == nullptr) return failed(archive, "zip_source_buffer");
    const zip_int64_t index = zip_file_add(archive, stored_name(item.name).c_str(), source, 0);
    if (index < 0) {
      // The source belongs to the archive only once zip_file_add succeeds, so a failed add frees
      // it here.
      zip_source_free(source);
      return failed(archive, "zip_file_add " + item.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
      return failed(archive, "compression");
    }
    // A fixed modification time makes every run produce the same bytes.
    zip_file_set_mtime(archive, i, 1700000000, 0);
    // Without attributes an item is a regular file with mode 0644.
    const std::uint32_t attributes = item.attributes.value_or(0100644u << 16);
    if (zip_file_set_external_attributes(archive, i, 0, item.host, attributes) != 0) {
      return failed(archive, "attributes");
    }
    if (!item.password.empty() &&
        zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, item.password.c_str()) != 0) {
      return failed(archive, "encryption");
    }
  }
  if (zip_close(archive) != 0) return failed(archive, "zip_close");
  // Patching needs the finished file, so it runs only after zip_close has written it.
  if (std::any_of(items.begin(), items.end(), needs_patch)) return patch_archive(path, items, error);
  return true;
}

bool write_zip_sharing_data(const std::filesystem::path& path, const ZipItem& item, std::size_t count,
                            std::string* error) {
  if (!write_zip(path, {item}, error)) return false;
  std::string bytes = read_bytes(path);
  const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || count > 0xffff) {
    if (error) *error = "no end of central directory, or too many records";
    return false;
  }
  const std::size_t directory_at = le32(bytes, eocd + 16);
  // The archive holds one entry, so the whole central directory is that entry's single record.
  const std::string record = bytes.substr(directory_at, eocd - directory_at);
  const std::size_t name_length = le16(record, 28);
  std::string directory;
  // Each copy keeps the record's local header offset, so all records share one data entry; names
  // get a four-digit suffix, "f" giving "f0000", "f0001" and so on.
  for (std::size_t i = 0; i < count; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%04zu", i);
    const std::string name = stored_name(item.name) + number;
    std::string copy = record.substr(0, 46) + name + record.substr(46 + name_length);
    put16(copy, 28, static_cast<std::uint16_t>(name.size()));
    directory += copy;
  }
  std::string end = bytes.substr(eocd);
  // The entry counts at offsets 8 and 10 and the directory size at 12 are rewritten; the directory
  // offset at 16 stays right, since the bytes before it are unchanged.
  put16(end, 8, static_cast<std::uint16_t>(count));
  put16(end, 10, static_cast<std::uint16_t>(count));
  put32(end, 12, static_cast<std::uint32_t>(directory.size()));
  return write_bytes(path, bytes.substr(0, directory_at) + directory + end);
}

bool write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state after the write reports failure to open or to write.
  return static_cast<bool>(out);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qn::test
