#include "install/unpack_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "install/disk_budget.h"
#include "install/unpack_mode.h"
#include "install/write_pool.h"
#include "install/zip_layout_check.h"
#include "install/zip_reader.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
#include "platform/fs/unique_fd.h"

namespace qn {
namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;
constexpr std::size_t kJobsPerThread = 8;

// What one worker reads with: its own descriptor of the archive, a decoder and a buffer.
struct Reader {
  UniqueFd archive;
  ZipEntryData data;
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(kCopyBufferSize);
};

// Hands each worker a reader of its own; at most one per thread is ever made.
class Readers {
 public:
  Readers(int archive, std::uint64_t data_limit) : archive_(archive), data_limit_(data_limit) {}

  std::uint64_t data_limit() const { return data_limit_; }

  Result<std::unique_ptr<Reader>> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto reader = std::move(idle_.back());
        idle_.pop_back();
        return reader;
      }
    }
    auto reader = std::make_unique<Reader>();
    // A descriptor of its own (its own read-ahead) for the same file.
    int fd = ::open(descriptor_path(archive_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = ::fcntl(archive_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail("i/o error: " + last_os_error_text());
    reader->archive.reset(fd);
    return reader;
  }

  void give_back(std::unique_ptr<Reader> reader) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(reader));
  }

 private:
  int archive_;
  std::uint64_t data_limit_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Reader>> idle_;
};

// Inflates the entry into its new file, each piece counted before it is written, and sets the
// mode it records.
Status write_entry(Readers& readers, DiskBudget& budget, const ZipCentralRecord& record, const UniqueFd& file,
                   std::optional<std::uint32_t> mode) {
  auto taken = readers.take();
  if (!taken) return fail(taken.error());
  std::unique_ptr<Reader> reader = std::move(*taken);
  Status outcome = [&]() -> Status {
    if (auto started = reader->data.start(reader->archive.get(), readers.data_limit(), record); !started) {
      return fail("Bad zip: " + started.error());
    }
    for (;;) {
      auto n = reader->data.read(std::span(reader->buffer.get(), kCopyBufferSize));
      if (!n) return fail(n.error());
      if (*n == 0) break;
      if (auto counted = budget.charge(*n); !counted) return counted;
      if (auto written = write_fully(file.get(), reader->buffer.get(), *n); !written) return written;
    }
    if (mode) (void)::fchmod(file.get(), unpacked_mode(*mode));  // a failure is ignored
    return {};
  }();
  readers.give_back(std::move(reader));
  return outcome;
}

}  // namespace

Status unpack_zip(const std::filesystem::path& archive_path, ContainedDir& into, const std::string& shown) {
  UniqueFd archive(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive) return fail(last_os_error_text());
  auto directory = ZipCentralDirectory::open(archive.get());
  if (!directory) return fail("Bad zip: invalid Zip archive: " + directory.error());

  // The whole archive is weighed before anything is written.
  auto declared = zip_check_layout(archive.get(), *directory);
  if (!declared) return fail("Bad zip: " + declared.error());
  DiskBudget budget(into.fd(), shown);
  auto free = budget.free_space();
  if (!free) return fail(free.error());
  if (*declared > *free) {
    return fail("Bad zip: the archive unpacks to " + std::to_string(*declared) + " bytes, more than the " +
                std::to_string(*free) + " bytes free");
  }

  // The writers inflate too, each with a reader of its own (the caller's thread runs the jobs,
  // with one reader, when no writer could start).
  Readers readers(archive.get(), directory->offset());
  WritePool pool(kMaxWriteThreads, kJobsPerThread * (kMaxWriteThreads + 1), 0);

  ZipCentralRecord record;
  for (std::size_t index = 0; !pool.failed(); ++index) {
    auto more = directory->next(record);
    if (!more) {
      pool.fail_entry(index, "Bad zip: invalid Zip archive: " + more.error());
      break;
    }
    if (!*more) break;
    if (auto readable = zip_entry_check(record); !readable) {
      pool.fail_entry(index, "Bad zip: " + readable.error());
      break;
    }
    const ZipEntryInfo info = zip_entry_info(record);
    const auto relative = zip_entry_relative_path(info);
    if (!relative) continue;  // an unsafe name: skipped without a word

    if (auto counted = budget.charge_entry(); !counted) {
      pool.fail_entry(index, counted.error());
      break;
    }
    if (zip_entry_is_directory(info)) {
      if (auto made = into.open_folder(*relative, /*create=*/true); !made) {
        pool.fail_entry(index, os_error_text(made.error()));
        break;
      }
      continue;
    }
    auto place = into.place(*relative);
    if (!place) {
      pool.fail_entry(index, os_error_text(place.error()));
      break;
    }
    auto file = create_fresh_file(place->folder, place->name, unpacked_mode(0666));
    if (!file) {
      pool.fail_entry(index, os_error_text(file.error()));
      break;
    }
    pool.submit(index, 0,
                [&readers, &budget, record, file = std::make_shared<UniqueFd>(std::move(*file)),
                 mode = zip_entry_mode(info)] { return write_entry(readers, budget, record, *file, mode); });
  }
  return pool.finish();
}

}  // namespace qn
