#include "install/unpack_tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/gzip_reader.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIterateFailure = "failed to iterate over archive";

// What libarchive reads: the decoded bytes of the first gzip member.
struct Source {
  GzipReader gzip;
  std::array<unsigned char, 64 * 1024> buffer{};
  explicit Source(int fd) : gzip(fd) {}
};

la_ssize_t read_source(archive* reader, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  auto n = source->gzip.read(source->buffer);
  if (!n) {
    archive_set_error(reader, EINVAL, "%s", n.error().c_str());
    return -1;
  }
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(*n);
}

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The entry's path relative to the destination: a leading "/" and "." parts dropped, nothing
// when a ".." part appears or nothing is left.
std::optional<std::string> clean_path(const char* raw) {
  if (raw == nullptr) return std::nullopt;
  const std::string path(raw);
  std::string clean;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    start = end + 1;
  }
  if (clean.empty()) return std::nullopt;
  return clean;
}

// Whether `path`, with every link in it resolved, lies in `base` (itself fully resolved).
bool lies_inside(const fs::path& base, const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return true;  // unresolvable: the write itself will fail, nothing can escape
  auto r = resolved.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r) {
    if (r == resolved.end() || *r != *b) return false;
  }
  return true;
}

struct Folder {
  std::string path;  // relative, cleaned
  mode_t mode = 0;
};

class Extraction {
 public:
  Extraction(archive* reader, archive* writer, fs::path base)
      : reader_(reader), writer_(writer), base_(std::move(base)) {}

  Status run() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_, &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(kIterateFailure);
      if (auto done = extract(entry); !done) return done;
    }
    // Folders last, deepest first, so that their modes cannot block what goes inside them.
    std::sort(folders_.begin(), folders_.end(),
              [](const Folder& a, const Folder& b) { return a.path > b.path; });
    for (const Folder& folder : folders_) {
      if (auto made = make_folder(folder); !made) return made;
    }
    if (archive_write_close(writer_) < ARCHIVE_WARN) return fail(archive_error_string(writer_));
    return {};
  }

 private:
  std::string full(const std::string& relative) const { return base_.native() + "/" + relative; }

  Status outside() const {
    return fail("trying to unpack outside of destination path: " + base_.native());
  }

  Status skip() {
    if (archive_read_data_skip(reader_) < ARCHIVE_WARN) return fail(kIterateFailure);
    return {};
  }

  Status extract(archive_entry* entry) {
    const auto relative = clean_path(archive_entry_pathname(entry));
    if (!relative) return skip();
    const std::string target = full(*relative);
    if (!lies_inside(base_, fs::path(target).parent_path())) return outside();

    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      folders_.push_back({*relative, static_cast<mode_t>(archive_entry_perm(entry) & 07777)});
      return skip();
    }
    const char* hardlink = archive_entry_hardlink(entry);
    if (type != AE_IFREG && type != AE_IFLNK && hardlink == nullptr) return skip();  // devices, fifos

    archive_entry_copy_pathname(entry, target.c_str());
    if (hardlink != nullptr) {
      // The link's source is another entry of this archive, looked up inside the destination.
      const auto source = clean_path(hardlink);
      if (!source) return skip();
      const std::string source_path = full(*source);
      if (!lies_inside(base_, source_path)) return outside();
      archive_entry_copy_hardlink(entry, source_path.c_str());
    }
    // Everything belongs to the launcher's user; matching ids keep set-user/group-ID bits.
    archive_entry_set_uid(entry, ::geteuid());
    archive_entry_set_gid(entry, ::getegid());
    archive_entry_set_atime(entry, archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));

    if (archive_write_header(writer_, entry) < ARCHIVE_WARN) return unpack_failure(*relative, writer_);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(*relative); !copied) return copied;
    }
    if (archive_write_finish_entry(writer_) < ARCHIVE_WARN) return unpack_failure(*relative, writer_);
    return {};
  }

  Status copy_data(const std::string& relative) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return {};
      if (status < ARCHIVE_WARN) return unpack_failure(relative, reader_);
      if (archive_write_data_block(writer_, block, size, offset) < ARCHIVE_WARN) {
        return unpack_failure(relative, writer_);
      }
    }
  }

  static Status unpack_failure(const std::string& relative, archive* where) {
    const char* detail = archive_error_string(where);
    return fail("failed to unpack `" + relative + "`" + (detail ? std::string(": ") + detail : ""));
  }

  Status make_folder(const Folder& folder) {
    const std::string target = full(folder.path);
    if (!lies_inside(base_, fs::path(target).parent_path())) return outside();
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return folder_failure(folder, errno);
      if (auto parent = create_dir_tree(fs::path(target).parent_path()); !parent) {
        return fail("failed to unpack `" + folder.path + "`: " + parent.error());
      }
      if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) return folder_failure(folder, errno);
    } else if (!S_ISDIR(st.st_mode)) {
      // A file or a link stands there: never follow it to change what it points to.
      return folder_failure(folder, EEXIST);
    }
    if (::chmod(target.c_str(), folder.mode) != 0) return folder_failure(folder, errno);
    return {};
  }

  static Status folder_failure(const Folder& folder, int error) {
    return fail("failed to unpack `" + folder.path + "`: " + os_error_text(error));
  }

  archive* reader_;
  archive* writer_;
  fs::path base_;
  std::vector<Folder> folders_;
};

}  // namespace

Status unpack_tar(const fs::path& archive_path, const fs::path& into) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::error_code error;
  const fs::path base = fs::canonical(into, error);
  if (error) return fail("Bad archive: " + os_error_text(error.value()));

  Source source(fd);
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("Bad archive: " + os_error_text(ENOMEM));
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_empty(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_UNLINK |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open(reader.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK) {
    return fail(std::string("Bad archive: ") + kIterateFailure);
  }
  Extraction extraction(reader.get(), writer.get(), base);
  if (auto done = extraction.run(); !done) return fail("Bad archive: " + done.error());
  return {};
}

}  // namespace qn
