#include "install/unpack_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/contained_dir.h"
#include "install/paths.h"
#include "install/unpack_mode.h"
#include "install/unpack_tar.h"
#include "install/unpack_zip.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

constexpr const char* kStaging = "game.new";
constexpr const char* kPrevious = "game.old";

// The path by which the folder open on `fd` is reached, as the kernel knows it (links resolved).
std::filesystem::path folder_path(int fd) {
  auto path = kernel_path(fd);
  return path ? std::move(*path) : descriptor_path(fd);
}

// Whether the build's executable is a regular file inside it; a link is followed only while it
// stays inside the build.
bool has_executable(const ContainedDir& staging, const std::string& name) {
  auto opened = staging.open_beneath(name, O_PATH);
  if (!opened) return false;
  struct stat st{};
  return ::fstat(opened->get(), &st) == 0 && S_ISREG(st.st_mode);
}

Status unpack_into(int data, ContainedDir& into, ArchiveKind kind, const std::filesystem::path& archive) {
  const std::string shown = path_join(folder_path(data), kStaging).string();
  if (kind == ArchiveKind::zip) return unpack_zip(archive, into, shown);
  return unpack_tar(archive, into, shown);
}

}  // namespace

Status prepare_staging(int data) {
  if (auto emptied = remove_tree_at(data, kStaging); !emptied && emptied.error() != ENOENT) {
    return fail(os_error_text(emptied.error()));
  }
  if (::mkdirat(data, kStaging, unpacked_mode(0777)) != 0) return fail(last_os_error_text());
  return {};
}

void remove_staging(int data) { (void)remove_tree_at(data, kStaging); }

void remove_previous(int data) { (void)remove_tree_at(data, kPrevious); }

Status unpack_and_check(int data, ArchiveKind kind, const std::filesystem::path& archive) {
  if (auto prepared = prepare_staging(data); !prepared) return prepared;
  // Through the data directory's descriptor, whatever its path has become meanwhile.
  auto staging = ContainedDir::open(descriptor_path(data) + "/" + kStaging);
  if (!staging) {
    remove_staging(data);
    return fail(staging.error());
  }
  if (const Status unpacked = unpack_into(data, *staging, kind, archive); !unpacked) {
    remove_staging(data);
    return unpacked;
  }
  const std::string executable = game_exe().filename().string();
  if (!has_executable(*staging, executable)) {
    remove_staging(data);
    return fail("The download has no " + utf8_lossy(executable));
  }
  return {};
}

}  // namespace qn
