#include "install/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/background_sha256.h"
#include "install/digest.h"
#include "install/paths.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

// The part file and what has gone through it so far.
struct PartFile {
  int fd = -1;
  std::optional<DownloadProgress> progress;
  BackgroundSha256 sha;  // hashes on its own thread while the body arrives
  std::optional<std::string> failure;  // why a handler stopped the transfer
  std::optional<std::uint64_t> overrun;  // the byte count that passed the artifact's size

  ~PartFile() { close(); }
  bool close() {
    if (fd < 0) return true;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    return closed;
  }
};

Result<std::filesystem::path> size_mismatch(const std::filesystem::path& part_path, std::uint64_t done,
                                            std::uint64_t size) {
  ::unlink(part_path.c_str());
  return fail("Download was " + std::to_string(done) + " bytes, expected " + std::to_string(size));
}

// The body ran past `size` and the transfer was stopped: the same end as a body that was too long.
Result<std::filesystem::path> too_long(PartFile& part, const std::filesystem::path& part_path, std::uint64_t done,
                                       std::uint64_t size, const std::function<void(const Progress&)>& report) {
  part.close();
  report({ProgressPhase::verify, done, part.progress->total()});
  return size_mismatch(part_path, done, size);
}

}  // namespace

std::optional<std::string> download_file_name(std::string_view file) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= file.size()) {
    const std::size_t end = std::min(file.find('/', start), file.size());
    const std::string_view part = file.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

Result<std::filesystem::path> download_artifact(const HttpClient& client, const Artifact& artifact,
                                                const std::function<void(const Progress&)>& on_progress) {
  auto report = [&](const Progress& progress) {
    if (on_progress) on_progress(progress);
  };

  const auto folder = downloads_dir();
  if (auto made = create_dir_tree(folder); !made) {
    return fail("Couldn't create " + utf8_lossy(folder.native()) + ": " + made.error());
  }
  const auto name = download_file_name(artifact.file);
  if (!name) return fail("The release names no file");
  const auto destination = path_join(folder, *name);

  // An earlier download of the same file that already carries the right digest is reused.
  struct stat st{};
  if (::stat(destination.c_str(), &st) == 0) {
    if (auto digest = sha256_file(destination); digest && digests_match(*digest, artifact.sha256)) {
      report({ProgressPhase::download, artifact.size, artifact.size});
      return destination;
    }
  }

  const auto part_path = path_join(folder, utf8_lossy(*name) + ".part");
  PartFile part;
  auto on_head = [&](const HttpHead& head) {
    if (head.status >= 400 && head.status <= 599) {
      part.failure = "Download failed: " + http_status_error_text(head.status, head.url);
      return false;
    }
    part.fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (part.fd < 0) {
      part.failure = "Couldn't write " + utf8_lossy(part_path.native()) + ": " + last_os_error_text();
      return false;
    }
    part.progress.emplace(head.content_length.value_or(artifact.size));
    return true;
  };
  auto on_chunk = [&](std::span<const std::uint8_t> chunk) {
    // A body longer than `size` can never verify: the chunk that passes it is counted, not
    // written, and the transfer stops.
    if (chunk.size() > artifact.size - part.progress->done()) {
      if (auto due = part.progress->add(chunk.size())) report(*due);
      part.overrun = part.progress->done();
      return false;
    }
    if (auto written = write_fully(part.fd, chunk.data(), chunk.size()); !written) {
      part.failure = "Couldn't write the download: " + written.error();
      return false;
    }
    part.sha.update(chunk);
    if (auto due = part.progress->add(chunk.size())) report(*due);
    return true;
  };

  const auto fetched = client.get(artifact.url, {}, on_head, on_chunk);
  if (part.failure) return fail(*part.failure);
  if (part.overrun) return too_long(part, part_path, *part.overrun, artifact.size, report);
  if (!fetched) {
    return fail((fetched.error().before_head ? "Download failed: " : "Download interrupted: ") +
                fetched.error().text);
  }
  if (!part.progress) return fail("Download failed: no response for url (" + url_without_credentials(artifact.url) + ")");
  if (!part.close()) return fail("Couldn't write the download: " + last_os_error_text());

  const std::uint64_t done = part.progress->done();
  report({ProgressPhase::verify, done, part.progress->total()});
  if (done != artifact.size) return size_mismatch(part_path, done, artifact.size);
  if (!digests_match(digest_hex(part.sha.finish()), artifact.sha256)) {
    ::unlink(part_path.c_str());
    return fail("Download is corrupt (checksum mismatch). Try again.");
  }
  if (auto moved = rename_path(part_path, destination); !moved) return fail(moved.error());
  return destination;
}

}  // namespace qn
