#include "install/download.h"

#include <fcntl.h>
#include <unistd.h>

#include "install/background_sha256.h"
#include "install/contained_dir.h"
#include "install/data_dir_fd.h"
#include "install/digest.h"
#include "install/path_components.h"
#include "install/paths.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

// The part file and what has gone through it so far.
struct PartFile {
  UniqueFd fd;
  std::optional<DownloadProgress> progress;
  BackgroundSha256 sha;  // hashes on its own thread while the body arrives
  std::optional<std::string> failure;  // why a handler stopped the transfer
  std::optional<std::uint64_t> overrun;  // the byte count that passed the artifact's size
};

// The "downloads" folder of one download: its descriptor, the names in it and their paths as
// messages show them.
struct DownloadsFolder {
  UniqueFd fd;
  std::string part_name;
  std::filesystem::path part_path;

  // Removes the part file (a failure is ignored).
  void drop_part() const { ::unlinkat(fd.get(), part_name.c_str(), 0); }
};

Result<std::filesystem::path> size_mismatch(const DownloadsFolder& folder, std::uint64_t done, std::uint64_t size) {
  folder.drop_part();
  return fail("Download was " + std::to_string(done) + " bytes, expected " + std::to_string(size));
}

// The body ran past `size` and the transfer was stopped: the same end as a body that was too long.
Result<std::filesystem::path> too_long(PartFile& part, const DownloadsFolder& folder, std::uint64_t done,
                                       std::uint64_t size, const std::function<void(const Progress&)>& report) {
  part.fd.reset();
  report({ProgressPhase::verify, done, part.progress->total()});
  return size_mismatch(folder, done, size);
}

// Makes "downloads" (with the data directory) when missing and opens it, never through a link:
// "Couldn't create {folder}: {system text}".
Result<UniqueFd> open_downloads(const std::filesystem::path& path) {
  auto failed = [&](const std::string& text) -> Result<UniqueFd> {
    return fail("Couldn't create " + utf8_lossy(path.native()) + ": " + text);
  };
  if (auto made = create_dir_tree(path); !made) return failed(made.error());
  auto data = open_data_dir(false);
  if (!data) return failed(data.error());
  auto folder = open_folder_at(data->get(), kDownloadsName);
  if (!folder) return failed(folder.error());
  return folder;
}

// The digest of a regular file already at `name` (never read through a link, never waited on).
std::optional<std::string> existing_digest(int folder, const std::string& name) {
  auto fd = open_regular_file(folder, name, false);
  if (!fd) return std::nullopt;
  auto digest = sha256_fd(fd->get());
  return digest ? std::optional(*digest) : std::nullopt;
}

}  // namespace

std::optional<std::string> download_file_name(std::string_view file) {
  const auto names = path_components(file);
  if (names.empty() || names.back() == "..") return std::nullopt;
  return std::string(names.back());
}

Result<std::filesystem::path> download_artifact(const HttpClient& client, const Artifact& artifact,
                                                const std::function<void(const Progress&)>& on_progress) {
  auto report = [&](const Progress& progress) {
    if (on_progress) on_progress(progress);
  };

  const auto folder_path = downloads_dir();
  auto opened = open_downloads(folder_path);
  if (!opened) return fail(opened.error());
  const auto name = download_file_name(artifact.file);
  if (!name) return fail("The release names no file");
  const auto destination = path_join(folder_path, *name);

  // An earlier download of the same file that already carries the right digest is reused.
  if (auto digest = existing_digest(opened->get(), *name); digest && digests_match(*digest, artifact.sha256)) {
    report({ProgressPhase::download, artifact.size, artifact.size});
    return destination;
  }

  DownloadsFolder folder{std::move(*opened), utf8_lossy(*name) + ".part", {}};
  folder.part_path = path_join(folder_path, folder.part_name);
  PartFile part;
  auto on_head = [&](const HttpHead& head) {
    if (head.status >= 400 && head.status <= 599) {
      part.failure = "Download failed: " + http_status_error_text(head.status, head.url);
      return false;
    }
    // Whatever stands at the part file's name (a link, a FIFO) is removed, never written through.
    auto fresh = create_fresh_file(folder.fd.get(), folder.part_name, 0666);
    if (!fresh) {
      part.failure = "Couldn't write " + utf8_lossy(folder.part_path.native()) + ": " + os_error_text(fresh.error());
      return false;
    }
    part.fd = std::move(*fresh);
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
    if (auto written = write_fully(part.fd.get(), chunk.data(), chunk.size()); !written) {
      part.failure = "Couldn't write the download: " + written.error();
      return false;
    }
    part.sha.update(chunk);
    if (auto due = part.progress->add(chunk.size())) report(*due);
    return true;
  };

  const auto fetched = client.get(artifact.url, {}, on_head, on_chunk);
  if (part.failure) return fail(*part.failure);
  if (part.overrun) return too_long(part, folder, *part.overrun, artifact.size, report);
  if (!fetched) {
    return fail((fetched.error().before_head ? "Download failed: " : "Download interrupted: ") +
                fetched.error().text);
  }
  if (!part.progress) return fail("Download failed: no response for url (" + url_without_credentials(artifact.url) + ")");
  if (auto closed = close_written(std::move(part.fd)); !closed) return fail("Couldn't write the download: " + closed.error());

  const std::uint64_t done = part.progress->done();
  report({ProgressPhase::verify, done, part.progress->total()});
  if (done != artifact.size) return size_mismatch(folder, done, artifact.size);
  if (!digests_match(digest_hex(part.sha.finish()), artifact.sha256)) {
    folder.drop_part();
    return fail("Download is corrupt (checksum mismatch). Try again.");
  }
  if (auto moved = rename_at(folder.fd.get(), folder.part_name, folder.fd.get(), *name); !moved) {
    return fail(moved.error());
  }
  return destination;
}

}  // namespace qn
