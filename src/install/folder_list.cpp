/*
 * Keeps folder paths with their modes and hands them back in descending byte order, which puts
 * every folder before its parent, because a parent's path is a proper prefix of the child's and
 * sorts lower. add buffers records in memory; once their estimated size passes the budget, spill
 * sorts them and appends them as one run to an unnamed temporary file. visit_descending either
 * walks the sorted memory directly or spills the rest and merges every run through RunReader
 * objects that share the file's descriptor.
 */
#include "install/folder_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"

namespace qn {
namespace {

constexpr std::size_t kRunBuffer = 32 * 1024;

// Byte-wise comparison: "a/b" > "a" because a proper prefix sorts lower, so a child path always
// comes out ahead of its parent.
bool deeper_first(const std::string& a, const std::string& b) { return a > b; }

// Reads one sorted run back, record by record: [path length u32][mode u32][path].
class RunReader {
 public:
  RunReader(int fd, off_t start, off_t end) : fd_(fd), next_(start), end_(end) {}

  // Loads the next record into path/mode; false at the end of the run.
  Result<bool> advance() {
    std::uint32_t header[2];
    // A run that ends exactly at a record boundary makes take report false, the normal end; a
    // record cut off inside its path is an error.
    auto got = take(reinterpret_cast<char*>(header), sizeof header);
    if (!got) return fail(got.error());
    if (!*got) return false;
    path.resize(header[0]);
    mode = static_cast<mode_t>(header[1]);
    auto body = take(path.data(), path.size());
    if (!body) return fail(body.error());
    if (!*body) return fail("the folder list ended early");
    return true;
  }

  std::string path;
  mode_t mode = 0;

 private:
  // Fills `into` from the buffer and refills it with pread at this reader's own offset, so readers
  // sharing one descriptor never move each other's position; false only when the run has nothing
  // left at a refill.
  Result<bool> take(char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (start_ == filled_) {
        if (next_ >= end_) return false;
        // Never reads past this run into the next one: with 40000 bytes left, the first read asks
        // for 32768 and the second for 7232.
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end_ - next_, kRunBuffer));
        const ssize_t n = ::pread(fd_, buffer_.get(), want, next_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_os_error_text());
        if (n == 0) return fail("the folder list ended early");
        next_ += n;
        start_ = 0;
        filled_ = static_cast<std::size_t>(n);
      }
      const std::size_t piece = std::min(size - done, filled_ - start_);
      std::memcpy(into + done, buffer_.get() + start_, piece);
      start_ += piece;
      done += piece;
    }
    return true;
  }

  int fd_;
  off_t next_;
  off_t end_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kRunBuffer);
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

FolderList::FolderList(int scratch_folder, std::size_t budget) : scratch_folder_(scratch_folder), budget_(budget) {}
FolderList::~FolderList() = default;

Status FolderList::add(const std::string& path, mode_t mode) {
  memory_.push_back({path, mode});
  // An estimate: each path's bytes plus the fixed size of a record, not what the vector really
  // allocates.
  bytes_ += path.size() + sizeof(Folder);
  if (bytes_ > budget_) return spill();
  return {};
}

Status FolderList::spill() {
  if (!file_) {
    // Made on the first spill and reused for every later run; being unnamed, it goes away once the
    // descriptor is closed.
    int fd = ::openat(scratch_folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) fd = ::memfd_create("folders", MFD_CLOEXEC);  // a file system without unnamed files
    if (fd < 0) return fail(last_os_error_text());
    file_.reset(fd);
  }
  std::sort(memory_.begin(), memory_.end(), [](const Folder& a, const Folder& b) { return deeper_first(a.path, b.path); });
  // Runs sit back to back in the file, each starting where the previous one ended.
  const off_t start = runs_.empty() ? 0 : runs_.back().second;
  std::string bytes;
  for (const Folder& folder : memory_) {
    // Each record is [length][mode][path] in the machine's own byte order, which RunReader reads
    // back as is.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(folder.path.size()), static_cast<std::uint32_t>(folder.mode)};
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    bytes += folder.path;
  }
  std::size_t done = 0;
  // pwrite may write less than asked; the loop resumes at the unwritten part and treats a
  // zero-byte write as a failure.
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? last_os_error_text() : "failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  runs_.emplace_back(start, start + static_cast<off_t>(bytes.size()));
  memory_.clear();
  memory_.shrink_to_fit();
  bytes_ = 0;
  return {};
}

Status FolderList::visit_descending(const std::function<Status(const std::string&, mode_t)>& visit) {
  std::sort(memory_.begin(), memory_.end(), [](const Folder& a, const Folder& b) { return deeper_first(a.path, b.path); });
  if (runs_.empty()) {
    for (const Folder& folder : memory_) {
      if (auto done = visit(folder.path, folder.mode); !done) return done;
    }
    return {};
  }
  // With runs already in the file, the in-memory remainder becomes one more run, so the merge only
  // ever reads from the file.
  if (!memory_.empty()) {
    if (auto spilled = spill(); !spilled) return spilled;
  }
  // Merge the runs: always the greatest path next.
  std::vector<std::unique_ptr<RunReader>> readers;
  for (const auto& [start, end] : runs_) {
    auto reader = std::make_unique<RunReader>(file_.get(), start, end);
    auto first = reader->advance();
    if (!first) return fail(first.error());
    if (*first) readers.push_back(std::move(reader));
  }
  while (!readers.empty()) {
    std::size_t best = 0;
    // Linear scan for the greatest current path; on equal paths the strict comparison keeps the
    // earlier run.
    for (std::size_t i = 1; i < readers.size(); ++i) {
      if (deeper_first(readers[i]->path, readers[best]->path)) best = i;
    }
    if (auto done = visit(readers[best]->path, readers[best]->mode); !done) return done;
    auto more = readers[best]->advance();
    if (!more) return fail(more.error());
    if (!*more) readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return {};
}

}  // namespace qn
