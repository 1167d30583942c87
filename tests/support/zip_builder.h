#pragma once
// Builds ZIP archives for tests with libzip, including the odd ones a real archiver would never
// write: names with a NUL byte, "../" names, MS-DOS host attributes, a corrupted CRC-32, an
// unsupported compression method, encrypted entries.
//
// Usage:
//   using namespace qn::test;
//   write_zip(path, {unix_file("quor-nelith", "#!/bin/sh\n", 0100755),
//                    dos_file("readme.txt", "hi", /*read_only=*/true),
//                    zip_folder("data/"),
//                    zip_symlink("lib/current", "lib/real"),
//                    ZipItem{.name = std::string("a\0b", 3), .data = "x"}});
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qn::test {

/// One entry of a test archive.
struct ZipItem {
  std::string name{};  // stored exactly; NUL bytes are patched into the file after writing
  std::string data{};
  std::uint8_t host = 3;                         // upper byte of "version made by": 0 MS-DOS, 3 Unix
  std::optional<std::uint32_t> attributes{};     // raw external attributes (libzip's default if unset)
  bool deflate = true;                           // false: stored
  std::string password{};                        // non-empty: traditional PKWARE encryption
  bool corrupt_crc = false;                      // flip the recorded CRC-32 (local and central)
  std::optional<std::uint16_t> method_override{};  // patch the recorded compression method
  std::optional<std::string> patched_name{};     // same length as `name`: patched in after writing
  std::optional<std::uint32_t> declared_size{};  // patch the uncompressed size the directory records
  std::optional<std::uint32_t> declared_compressed_size{};  // and the compressed size
};

/// A Unix-made file with the given st_mode (e.g. 0100755) as its external attributes.
ZipItem unix_file(std::string name, std::string data, std::uint32_t mode);
/// An MS-DOS-made file; `read_only` sets attribute bit 0x01.
ZipItem dos_file(std::string name, std::string data, bool read_only = false);
/// A Unix-made folder entry (name should end in "/") with the given permission bits.
ZipItem zip_folder(std::string name, std::uint32_t permissions = 0755);
/// A Unix-made symbolic link entry whose data is the link target.
ZipItem zip_symlink(std::string name, std::string target);

/// Writes the archive; on failure returns false and, when given, a description in `error`.
bool write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items,
               std::string* error = nullptr);

/// Writes an archive of `item` whose central directory then holds `count` records of it, named
/// `item.name` followed by a four-digit number, that all point at its one local header and data.
bool write_zip_sharing_data(const std::filesystem::path& path, const ZipItem& item, std::size_t count,
                            std::string* error = nullptr);

/// Writes `bytes` to `path`, replacing it; false on failure.
bool write_bytes(const std::filesystem::path& path, const std::string& bytes);
/// The whole content of a file (empty when it cannot be read).
std::string read_bytes(const std::filesystem::path& path);

}  // namespace qn::test
