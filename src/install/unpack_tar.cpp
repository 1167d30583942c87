#include "install/unpack_tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/decode_ahead.h"
#include "install/disk_budget.h"
#include "install/folder_list.h"
#include "install/tar_entry_path.h"
#include "install/unpack_mode.h"
#include "install/write_pool.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIterateFailure = "failed to iterate over archive";
constexpr const char* kBeyondPathLength = "its place in the build, links followed, is longer than a path can name";
constexpr std::size_t kSourceBuffers = 4;
constexpr std::size_t kSourceBufferSize = 1024 * 1024;
constexpr std::size_t kPieceSize = 1024 * 1024;           // data handed to a writer at a time
constexpr std::size_t kBytesInFlight = 16 * 1024 * 1024;  // queued data, all writers together
constexpr std::size_t kFolderMemory = 4 * 1024 * 1024;    // held-back folders kept in memory

// What libarchive reads: the decoded bytes of the first gzip member, decoded ahead on a thread
// of its own.
la_ssize_t read_source(archive* reader, void* data, const void** block) {
  auto* source = static_cast<DecodeAhead*>(data);
  auto bytes = source->next();
  if (!bytes) {
    archive_set_error(reader, EINVAL, "%s", bytes.error().c_str());
    return -1;
  }
  *block = bytes->data();
  return static_cast<la_ssize_t>(bytes->size());
}

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string unpack_failure(const std::string& relative, const std::string& detail) {
  return "failed to unpack `" + relative + "`" + (detail.empty() ? "" : ": " + detail);
}

// One regular file being written: its descriptor is closed, and its size, mode and times set,
// by whoever lets go of it last (the reading thread or a writer). Each piece is counted against
// the disk budget just before it is written.
class TarFile {
 public:
  TarFile(WritePool& pool, DiskBudget& budget, std::size_t index, std::string relative, UniqueFd fd, mode_t mode,
          timespec mtime, off_t size)
      : pool_(pool), budget_(budget), index_(index), relative_(std::move(relative)), fd_(std::move(fd)),
        mode_(mode), mtime_(mtime), size_(size) {}
  TarFile(const TarFile&) = delete;
  TarFile& operator=(const TarFile&) = delete;
  ~TarFile() {
    // After a failure the folder goes as a whole: no file is grown to its declared size then.
    if (pool_.failed()) return;
    const timespec times[2] = {mtime_, mtime_};
    if (::ftruncate(fd_.get(), size_) != 0 || ::fchmod(fd_.get(), mode_) != 0 || ::futimens(fd_.get(), times) != 0) {
      pool_.fail_entry(index_, unpack_failure(relative_, last_os_error_text()));
    }
  }

  Status write(const std::vector<char>& bytes, off_t offset) {
    if (auto counted = budget_.charge(bytes.size()); !counted) return counted;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(unpack_failure(relative_, last_os_error_text()));
      if (n == 0) return fail(unpack_failure(relative_, "failed to write whole buffer"));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  WritePool& pool_;
  DiskBudget& budget_;
  std::size_t index_;
  std::string relative_;
  UniqueFd fd_;
  mode_t mode_;
  timespec mtime_;
  off_t size_;
};

class Extraction {
 public:
  Extraction(archive* reader, ContainedDir& into, const std::string& shown, WritePool& pool, FolderList& folders,
             DiskBudget& budget)
      : reader_(reader), into_(into), shown_(shown), pool_(pool), folders_(folders), budget_(budget) {}

  Status run() {
    for (std::size_t index = 0; !pool_.failed(); ++index) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_, &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) {
        pool_.fail_entry(index, kIterateFailure);
        break;
      }
      if (auto done = extract(index, entry); !done) {
        pool_.fail_entry(index, done.error());
        break;
      }
    }
    if (auto written = pool_.finish(); !written) return written;
    // Folders last, deepest first, so that their modes cannot block what goes inside them.
    return folders_.visit_descending([this](const std::string& path, mode_t mode) { return make_folder(path, mode); });
  }

 private:
  Status outside() const { return fail("trying to unpack outside of destination path: " + shown_); }

  // The message for a failed resolution or creation at `relative`.
  Status refused(const std::string& relative, int error) const {
    if (error == EXDEV || error == ELOOP) return outside();
    return fail(unpack_failure(relative, os_error_text(error)));
  }

  // The message for a place the writer would not give for `relative`, whose text fits: beyond a
  // path's length only once links are followed.
  Status refused_place(const std::string& relative, int error) const {
    if (error == ENAMETOOLONG) return fail(unpack_failure(relative, kBeyondPathLength));
    return refused(relative, error);
  }

  Status skip() {
    if (archive_read_data_skip(reader_) < ARCHIVE_WARN) return fail(kIterateFailure);
    return {};
  }

  Status extract(std::size_t index, archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const auto relative = raw == nullptr ? std::nullopt : tar_entry_path(raw);
    if (!relative) return skip();
    if (!path_fits(*relative)) return fail(unpack_failure(*relative, os_error_text(ENAMETOOLONG)));

    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    const bool written = hardlink != nullptr || type == AE_IFDIR || type == AE_IFLNK || type == AE_IFREG;
    if (written) {
      if (auto counted = budget_.charge_entry(); !counted) return counted;
    }
    if (type == AE_IFDIR && hardlink == nullptr) {
      if (auto kept = folders_.add(*relative, unpacked_mode(archive_entry_perm(entry))); !kept) {
        return fail(unpack_failure(*relative, kept.error()));
      }
      return skip();
    }
    if (hardlink != nullptr) return link_hard(*relative, hardlink);
    if (type == AE_IFLNK) return link_symbolic(*relative, entry);
    if (type == AE_IFREG) return write_file(index, *relative, entry);
    return skip();  // devices, fifos, sockets
  }

  Status write_file(std::size_t index, const std::string& relative, archive_entry* entry) {
    auto place = into_.place(relative);
    if (!place) return refused_place(relative, place.error());
    bool replaced = false;
    auto fd = create_fresh_file(place->folder, place->name, 0600, &replaced);
    if (!fd) return refused(relative, fd.error());
    if (replaced) into_.forget_folders();
    const timespec mtime{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    const off_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    auto file = std::make_shared<TarFile>(pool_, budget_, index, relative, std::move(*fd),
                                          unpacked_mode(archive_entry_perm(entry)), mtime, size);
    std::vector<char> piece;
    off_t piece_at = 0;
    std::uint64_t data_bytes = 0;
    auto hand_over = [&] {
      if (piece.empty()) return;
      const std::size_t bytes = piece.size();
      data_bytes += bytes;
      pool_.submit(index, bytes, [file, data = std::make_shared<std::vector<char>>(std::move(piece)), piece_at] {
        return file->write(*data, piece_at);
      });
      piece = {};
    };
    for (;;) {
      const void* block = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_, &block, &length, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) {
        const char* detail = archive_error_string(reader_);
        return fail(unpack_failure(relative, detail != nullptr ? detail : ""));
      }
      if (!piece.empty() && (offset != piece_at + static_cast<off_t>(piece.size()) || piece.size() + length > kPieceSize)) {
        hand_over();
        if (pool_.failed()) return {};  // a writer failed (the disk budget, say): decode no further
      }
      if (piece.empty()) {
        piece.reserve(std::min<std::size_t>(kPieceSize, std::max<std::size_t>(length, static_cast<std::size_t>(size))));
        piece_at = offset;
      }
      const auto* bytes = static_cast<const char*>(block);
      piece.insert(piece.end(), bytes, bytes + length);
    }
    hand_over();
    // The holes of a sparse file count as written: copied or on a volume without holes, they are.
    const auto extent = static_cast<std::uint64_t>(std::max<off_t>(size, 0));
    if (extent > data_bytes) return budget_.charge(extent - data_bytes);
    return {};
  }

  Status link_symbolic(const std::string& relative, archive_entry* entry) {
    const char* target = archive_entry_symlink(entry);
    auto place = into_.place(relative);
    if (!place) return refused_place(relative, place.error());
    if (auto made = create_fresh_symlink(place->folder, place->name, target != nullptr ? target : ""); !made) {
      return refused(relative, made.error());
    }
    const timespec mtime{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    const timespec times[2] = {mtime, mtime};
    if (::utimensat(place->folder, place->name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(unpack_failure(relative, last_os_error_text()));
    }
    into_.forget_folders();  // a folder path may now lead somewhere else
    return skip();
  }

  // A hard link to an earlier entry, looked up inside the destination.
  Status link_hard(const std::string& relative, const char* hardlink) {
    const auto source = tar_entry_path(hardlink);
    if (!source) return skip();
    auto existing = into_.open_beneath(*source, O_PATH | O_NOFOLLOW);
    if (!existing) return refused(relative, existing.error());
    auto place = into_.place(relative);
    if (!place) return refused_place(relative, place.error());
    if (::unlinkat(place->folder, place->name.c_str(), 0) != 0 && errno != ENOENT) {
      return refused(relative, errno == EPERM ? EISDIR : errno);
    }
    if (::linkat(AT_FDCWD, descriptor_path(existing->get()).c_str(), place->folder, place->name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(existing->get(), "", place->folder, place->name.c_str(), AT_EMPTY_PATH) != 0) {
      return refused(relative, errno);
    }
    into_.forget_folders();
    return skip();
  }

  Status make_folder(const std::string& path, mode_t mode) {
    auto place = into_.place(path);
    if (!place) return refused_place(path, place.error());
    const char* name = place->name.c_str();
    // Made private, whatever the mask, until its own mode is set just below.
    if (::mkdirat(place->folder, name, 0700) != 0 && errno != EEXIST) return refused(path, errno);
    // A file or a link standing there is never followed to change what it points to. Held as a
    // path only: a real open pays the kernel's open checks, which walk up the folder's whole depth.
    UniqueFd made(::openat(place->folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return refused(path, errno == ELOOP || errno == ENOTDIR ? EEXIST : errno);
    if (::chmod(descriptor_path(made.get()).c_str(), mode) != 0) return refused(path, errno);
    return {};
  }

  archive* reader_;
  ContainedDir& into_;
  const std::string& shown_;
  WritePool& pool_;
  FolderList& folders_;
  DiskBudget& budget_;
};

}  // namespace

Status unpack_tar(const fs::path& archive_path, ContainedDir& into, const std::string& shown) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());

  DecodeAhead source(fd.get(), kSourceBuffers, kSourceBufferSize);
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) return fail("Bad archive: " + os_error_text(ENOMEM));
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_empty(reader.get());
  if (archive_read_open(reader.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK) {
    return fail(std::string("Bad archive: ") + kIterateFailure);
  }
  // This thread reads the entries; the others write the files' data.
  DiskBudget budget(into.fd(), shown);
  WritePool pool(kMaxWriteThreads, 256, kBytesInFlight);
  // Held-back folders beyond a few MiB wait in an unnamed file beside "game.new".
  UniqueFd scratch(::openat(into.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!scratch) return fail("Bad archive: " + last_os_error_text());
  FolderList folders(scratch.get(), kFolderMemory);
  Extraction extraction(reader.get(), into, shown, pool, folders, budget);
  if (auto done = extraction.run(); !done) {
    // Running short of space is not the archive's fault: that text stands alone.
    if (done.error() == budget.refusal()) return done;
    return fail("Bad archive: " + done.error());
  }
  return {};
}

}  // namespace qn
