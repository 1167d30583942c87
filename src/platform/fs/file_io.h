#pragma once
// Small file-system helpers whose failures carry the operating system's text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/os_result.h"
#include "platform/fs/unique_fd.h"
#include "platform/result.h"

namespace qn {

/// All bytes of a file; fails with the OS text (a folder fails too).
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Opens `name` (relative to the folder descriptor `folder`, or AT_FDCWD) for reading, only when
/// it is a regular file, without ever waiting in the open (a FIFO or device is not waited on).
/// A link at `name` is followed only when `follow`. The OS text on failure: a folder gives
/// "Is a directory", a link that is not followed "Too many levels of symbolic links", any other
/// kind of file "Invalid argument".
Result<UniqueFd> open_regular_file(int folder, const std::filesystem::path& name, bool follow);

/// All bytes of the regular file `name` in `folder` (as `open_regular_file` opens it, links
/// followed), at most `limit` of them: "File too large" when it holds more.
Result<std::string> read_regular_file(int folder, const std::filesystem::path& name, std::size_t limit);

/// Creates a folder with its missing parents (mode 0o777 less the mask); an existing folder is fine.
Status create_dir_tree(const std::filesystem::path& path);

/// Opens the folder at `path` as a descriptor to work relative to (links followed: the caller
/// chose the path); fails with the OS text.
Result<UniqueFd> open_folder(const std::filesystem::path& path);

/// Opens the folder `name` in `folder` for listing and relative work, never through a link.
/// Fails with the OS text: "Too many levels of symbolic links" for a link, "Not a directory"
/// for another kind of file.
Result<UniqueFd> open_folder_at(int folder, const std::string& name);

/// Writes all of `bytes` to an open descriptor, repeating interrupted and partial writes.
Status write_fully(int fd, const void* data, std::size_t size);

/// Closes a descriptor that was written to; its close error is the last write error.
Status close_written(UniqueFd fd);

/// rename(2), replacing what is at `to` as the system allows.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

/// renameat(2) of `from` in the folder `from_folder` to `to` in `to_folder`: a link at either
/// name is moved or replaced itself, never followed.
Status rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to);

/// "/proc/self/fd/N": a path that opens what `fd` opens, even where no other path reaches it.
std::string descriptor_path(int fd);

/// The absolute path of what `fd` opens, links resolved, as the kernel names it; ENAMETOOLONG
/// when the kernel cannot name it within PATH_MAX.
OsResult<std::string> kernel_path(int fd);

/// True when something exists at `path`, links followed.
bool path_exists(const std::filesystem::path& path);

}  // namespace qn
