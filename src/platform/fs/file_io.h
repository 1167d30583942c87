#pragma once
// Small file-system helpers whose failures carry the operating system's text.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

/// All bytes of a file; fails with the OS text (a folder fails too).
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Creates a folder with its missing parents (mode 0o777 less the mask); an existing folder is fine.
Status create_dir_tree(const std::filesystem::path& path);

/// Creates or truncates `path` (mode 0o666 less the mask) and writes all of `bytes`, repeating
/// interrupted writes; "failed to write whole buffer" when the system accepts no more bytes.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

/// Writes all of `bytes` to an open descriptor, repeating interrupted and partial writes.
Status write_fully(int fd, const void* data, std::size_t size);

/// rename(2), replacing what is at `to` as the system allows.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

/// True when something exists at `path`, links followed.
bool path_exists(const std::filesystem::path& path);

}  // namespace qn
