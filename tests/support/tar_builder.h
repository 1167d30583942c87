#pragma once
// Builds tar and gzip bytes for tests: entries as libarchive's writer stores them (names kept
// exactly, "/opt/x" and "a/../x" included), the raw pieces to splice (an archive without its
// end marker, a lone zero block) and gzip members that can be concatenated.
//
// Usage:
//   using namespace qn::test;
//   std::string tar = tar_bytes({tar_file("quor-nelith", "#!/bin/sh\n", 0755),
//                                tar_symlink("l", "/tmp"), tar_file("l/x", "escape")});
//   write_bytes(path, gzip_member(tar));
//   // entries after a zero block:
//   write_bytes(path, gzip_member(tar_bytes(first, false) + tar_zero_block() + tar_bytes(rest)));
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qn::test {

/// One tar entry.
struct TarItem {
  enum class Type { file, directory, symlink, hardlink };
  std::string path{};
  Type type = Type::file;
  std::string data{}; // files only
  unsigned mode = 0644;  // permission bits, all twelve
  std::time_t mtime = 1600000000;
  std::string link{}; // the target of a symbolic or hard link
  long long sparse_size = -1;  // >= 0: a sparse file of this size whose only data is `data`, at 0
};

/// A regular file.
TarItem tar_file(std::string path, std::string data, unsigned mode = 0644);
/// A folder.
TarItem tar_folder(std::string path, unsigned mode = 0755);
/// A symbolic link holding `target`.
TarItem tar_symlink(std::string path, std::string target);
/// A hard link to the entry `target`.
TarItem tar_hardlink(std::string path, std::string target);

/// The tar stream of the entries (pax restricted format, 512-byte blocks), ending with the two
/// zero blocks of the end marker unless `end_marker` is false. Aborts on a libarchive failure.
std::string tar_bytes(const std::vector<TarItem>& items, bool end_marker = true);
/// One block of 512 zero bytes.
std::string tar_zero_block();
/// `bytes` compressed as one complete gzip member.
std::string gzip_member(const std::string& bytes);

/// A sparse regular file of `size` bytes: `data` at its start, a hole after it.
TarItem tar_sparse_file(std::string path, std::string data, long long size);

}  // namespace qn::test

namespace qn::test {

/// How a sparse file's map of regions is stored.
enum class TarSparseMap {
  pax_1_0,  // GNU sparse 1.0: pax attributes, the map as text at the start of the entry's data
  old_gnu,  // old GNU: a type 'S' header continued by extension headers of 21 regions each
};

/// A tar stream (with its end marker) of one sparse file `path` whose map declares `regions`
/// empty regions: a few bytes per region that a reader keeping the map in memory must hold.
std::string tar_sparse_map_bomb(const std::string& path, std::size_t regions, TarSparseMap format);

}  // namespace qn::test
