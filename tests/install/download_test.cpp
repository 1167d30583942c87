// The verified download against a real HTTP server on 127.0.0.1.
#include <sys/stat.h>

#include "install/clear_downloads.h"
#include "install/digest.h"
#include "install/download.h"
#include "install/paths.h"
#include "install_fixture.h"
#include "loopback_server.h"
#include "zip_builder.h"

namespace qn {
// GoogleTest finds this overload by argument lookup and uses it whenever a Progress appears in a
// failed expectation, so mismatched reports print as their JSON text.
void PrintTo(const Progress& p, std::ostream* out) { *out << progress_json(p); }
}  // namespace qn

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Hashes the whole string in one update and returns the hex digest; artifact_for stores it as the
// expected checksum, so a served body equal to `bytes` verifies.
std::string sha256_of(const std::string& bytes) {
  Sha256 sha;
  sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return digest_hex(sha.finish());
}

// Fills `size` bytes from a linear congruential sequence seeded with 7, keeping bits 24 to 31 of
// each new state: from 7 the first state is 3429651764, so the first byte is 204. One size always
// gives the same body, so a second attempt serves bytes identical to the first.
std::string body_of_size(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t state = 7;
  for (char& c : body) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return body;
}

// Expected reports for each phase, taking the bytes done and then the total.
Progress download(std::uint64_t done, std::uint64_t total) { return {ProgressPhase::download, done, total}; }
Progress verify(std::uint64_t done, std::uint64_t total) { return {ProgressPhase::verify, done, total}; }

// Each test gets a fresh loopback server and HTTP client; `run` drives the real download against
// them and records every progress report for later comparison.
class Download : public InstallTest {
 protected:
  // The base set-up runs first. Creating the client may fail, and ASSERT_TRUE then ends the test
  // before `client_` is used. The client sits in an optional because it only comes out of create's
  // result.
  void SetUp() override {
    InstallTest::SetUp();
    auto created = HttpClient::create({"quor-nelith-launcher-test"});
    ASSERT_TRUE(created) << created.error();
    client_.emplace(std::move(*created));
  }

  // Describes `body` as a release artifact served at `path`, with its exact length and digest,
  // under the name builds/build.zip; tests then change single fields to provoke one failure at a
  // time.
  Artifact artifact_for(const std::string& body, const std::string& path = "/build.zip") const {
    return Artifact{"builds/build.zip", server_.url(path), body.size(), sha256_of(body)};
  }

  // Clears the earlier reports so each call's list holds only its own, then downloads through the
  // shared client, appending every report in the order given.
  Result<fs::path> run(const Artifact& artifact) {
    reports_.clear();
    return download_artifact(*client_, artifact, [&](const Progress& p) { reports_.push_back(p); });
  }

  // The final name keeps only the file's last component, and the part file is that name plus
  // .part; the tests expect the body under the final name only once it has been verified.
  fs::path downloaded() const { return downloads_dir() / "build.zip"; }
  fs::path part() const { return downloads_dir() / "build.zip.part"; }

  // Both the server's routes and its record of requests outlive a single `run`, so tests count
  // requests across several calls.
  LoopbackServer server_;
  std::optional<HttpClient> client_;
  std::vector<Progress> reports_;
};

TEST_F(Download, StreamsTheBodyReportsAndRenamesTheVerifiedFile) {
  // The server flushes pieces of 100,000 bytes; on a quiet machine each arrives as one chunk and
  // the reports fall at 300,000, 600,000, 900,000 and 1,000,000 (the exact arithmetic is checked
  // on DownloadProgress). TCP may still split or merge pieces, so here the rule itself is checked:
  // a report only once 262,144 bytes have come since the last one, or at the total.
  const std::string body = body_of_size(1000000);
  // The body is sent in pieces of 100,000 bytes paced by 10 ms, giving the client separate reads
  // to report on.
  server_.route("/build.zip", Reply::ok(body).in_pieces(100000, std::chrono::milliseconds(10)));

  EXPECT_EQ(run(artifact_for(body)), downloaded());
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_.back(), verify(1000000, 1000000));
  EXPECT_EQ(reports_[reports_.size() - 2], download(1000000, 1000000));
  // At most five reports: one every 262,144 bytes allows three within 1,000,000 (at or past
  // 262,144, 524,288 and 786,432), then one at the total and the verify report last.
  EXPECT_LE(reports_.size(), 5u);
  std::uint64_t last = 0;
  // The loop stops before the last report, the verify one already checked. Each earlier report's
  // gap from the previous one, starting at 0, is measured.
  for (std::size_t i = 0; i + 1 < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].phase, ProgressPhase::download);
    EXPECT_EQ(reports_[i].total, 1000000u);
    EXPECT_TRUE(reports_[i].done - last >= 262144 || reports_[i].done == 1000000) << reports_[i].done;
    last = reports_[i].done;
  }
  EXPECT_EQ(read_bytes(downloaded()), body);
  // Nothing stays under the .part name once the verified file has taken its final name.
  EXPECT_FALSE(fs::exists(part()));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // A fresh download sends a plain GET, with no cache directive and no Range, so this one does not
  // ask to resume.
  EXPECT_FALSE(requests[0].has_header("Cache-Control"));
  EXPECT_FALSE(requests[0].has_header("Range"));
}

TEST_F(Download, ReportsCarryTheDeclaredLengthOrElseTheArtifactSize) {
  // One chunk each: the body is smaller than the client's reads.
  const std::string body = body_of_size(10000);
  // `result` holds an empty path in the successful cases; only its truth is read there, because
  // the real path comes from downloaded().
  struct Case {
    const char* what;
    Reply reply;
    std::uint64_t size;  // the artifact's
    std::vector<Progress> reports;
    Result<fs::path> result;
  };
  // With no declared length or a chunked body the reports take the artifact's size as the total. A
  // declared length of 10,000 wins over a size of 9,999, and that download fails after verifying.
  // When 10,000 bytes arrive against a size of 1,000 with no declared length, no download report
  // is made, and the lone verify report shows done above total.
  const std::vector<Case> cases = {
      {"no declared length", Reply::ok(body).without_length(), 10000,
       {download(10000, 10000), verify(10000, 10000)}, fs::path()},
      {"chunked", Reply::ok(body).chunked(), 10000, {download(10000, 10000), verify(10000, 10000)}, fs::path()},
      {"no declared length, longer than the size", Reply::ok(body).without_length(), 1000,
       {verify(10000, 1000)}, fail("Download was 10000 bytes, expected 1000")},
      {"declared length differs from the size", Reply::ok(body), 9999,
       {download(10000, 10000), verify(10000, 10000)}, fail("Download was 10000 bytes, expected 9999")},
  };
  for (const auto& c : cases) {
    server_.route("/build.zip", c.reply);
    Artifact artifact = artifact_for(body);
    artifact.size = c.size;
    auto result = run(artifact);
    EXPECT_EQ(reports_, c.reports) << c.what;
    // A success case removes the file, so the next case, with the same body and digest, cannot
    // reuse it instead of downloading.
    if (c.result) {
      EXPECT_EQ(result, downloaded()) << c.what;
      fs::remove(downloaded());
    } else {
      EXPECT_EQ(result, c.result) << c.what;
      // A length mismatch removes the part file, unlike an interrupted body, which keeps its part
      // file for the next attempt.
      EXPECT_FALSE(fs::exists(part())) << c.what;
      EXPECT_FALSE(fs::exists(downloaded())) << c.what;
    }
  }
}

TEST_F(Download, AnEmptyBodyOfSizeZeroSucceedsWithOnlyAVerifyReport) {
  server_.route("/build.zip", Reply::ok(""));
  EXPECT_EQ(run(artifact_for("")), downloaded());
  // An empty body brings no download report, only a verify report of 0 of 0, and still leaves a
  // zero-byte file.
  EXPECT_EQ(reports_, (std::vector<Progress>{verify(0, 0)}));
  EXPECT_EQ(fs::file_size(downloaded()), 0u);
}

TEST_F(Download, ReusesAFileWithTheRightDigestWithoutARequest) {
  const std::string body = "an earlier download";
  fs::create_directories(downloads_dir());
  write_bytes(downloaded(), body);
  Artifact artifact = artifact_for(body);
  // The expected digest is upper-cased, so the stored file still being taken shows that the
  // comparison ignores case.
  for (char& c : artifact.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  artifact.size = 12345;  // the length is not compared on reuse

  EXPECT_EQ(run(artifact), downloaded());
  // Reuse makes a single download report whose numbers come from the artifact's size, not from the
  // file's 19 bytes.
  EXPECT_EQ(reports_, (std::vector<Progress>{download(12345, 12345)}));
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(Download, ADigestThatNeverMatchesEndsAsCorrupt) {
  const std::string body = "an earlier download";
  fs::create_directories(downloads_dir());
  write_bytes(downloaded(), body);
  server_.route("/build.zip", Reply::ok(body));
  Artifact artifact = artifact_for(body);
  // A trailing space means no file can match: the stored file fails the check, one request fetches
  // the body again, and that body fails too.
  artifact.sha256 += " ";

  EXPECT_EQ(run(artifact), fail("Download is corrupt (checksum mismatch). Try again."));
  EXPECT_EQ(server_.request_count("/build.zip"), 1u);
  EXPECT_EQ(reports_.back(), verify(body.size(), body.size()));
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_EQ(read_bytes(downloaded()), body) << "the stale file stays until a verified one replaces it";
}

TEST_F(Download, ReplacesAStaleFileOfTheSameName) {
  const std::string body = "the right bytes";
  fs::create_directories(downloads_dir());
  write_bytes(downloaded(), "stale bytes");
  server_.route("/build.zip", Reply::ok(body));
  EXPECT_EQ(run(artifact_for(body)), downloaded());
  EXPECT_EQ(read_bytes(downloaded()), body);
}

TEST_F(Download, ReleasesThatNameNoFileFailBeforeAnyRequest) {
  // None of these names has a last component to save under: empty, the root, the current folder,
  // and a path ending in "..".
  for (const std::string file : {"", "/", ".", "builds/.."}) {
    Artifact artifact = artifact_for("x");
    artifact.file = file;
    EXPECT_EQ(run(artifact), fail("The release names no file")) << '"' << file << '"';
    // The downloads folder is there afterwards, even though the name was refused.
    EXPECT_TRUE(fs::is_directory(downloads_dir()));
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(Download, AFileThatClimbsOutStillLandsInDownloads) {
  server_.route("/x.tgz", Reply::ok("x"));
  Artifact artifact = artifact_for("x", "/x.tgz");
  // Only the last component counts, so the climbing name still ends up as downloads/x.tgz.
  artifact.file = "../x.tgz";
  EXPECT_EQ(run(artifact), downloads_dir() / "x.tgz");
}

TEST_F(Download, RefusedStatusesLeaveAnOldPartFileAlone) {
  fs::create_directories(downloads_dir());
  // A part file from an earlier attempt, which a refused status must neither truncate nor remove.
  write_bytes(part(), "old part");
  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {
      {404, "HTTP status client error (404 Not Found)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    server_.route("/build.zip", Reply::status(c.status, "error page"));
    // The message carries the status line and the requested URL. No byte of the error page is
    // counted, so no report is made.
    EXPECT_EQ(run(artifact_for("x")),
              fail("Download failed: " + c.text + " for url (" + server_.url("/build.zip") + ")"));
    EXPECT_EQ(read_bytes(part()), "old part");
    EXPECT_TRUE(reports_.empty());
  }
}

TEST_F(Download, NoAnswerIsAFailedDownload) {
  // The server closes the connection without any reply. Only the message's prefix is fixed here,
  // and no part file may be created.
  server_.route("/build.zip", Reply::close_without_answer());
  auto result = run(artifact_for("x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Download failed: ")) << result.error();
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(Download, ABodyThatBreaksOffKeepsThePartFileUntilTheNextAttempt) {
  const std::string body = body_of_size(100000);
  // The connection breaks after 50,000 of 100,000 bytes. The received half stays in the part file,
  // and no verify report is made.
  server_.route("/build.zip", Reply::ok(body).break_after(50000));
  auto result = run(artifact_for(body));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Download interrupted: ")) << result.error();
  EXPECT_EQ(read_bytes(part()), body.substr(0, 50000));
  EXPECT_TRUE(std::none_of(reports_.begin(), reports_.end(),
                           [](const Progress& p) { return p.phase == ProgressPhase::verify; }));

  // A second, complete reply then produces the verified file and clears the part file.
  server_.route("/build.zip", Reply::ok(body));
  EXPECT_EQ(run(artifact_for(body)), downloaded());
  EXPECT_EQ(read_bytes(downloaded()), body);
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(Download, FileSystemFailuresNameThePlace) {
  const std::string body = "verified bytes";
  server_.route("/build.zip", Reply::ok(body));

  // A folder at the destination: the download runs, the final rename fails with the bare text.
  fs::create_directories(downloaded());
  // The download and the verification pass, and only the final rename fails. The error is
  // therefore the OS text alone, without a path, and the part file keeps the body.
  EXPECT_EQ(run(artifact_for(body)), fail("Is a directory (os error 21)"));
  EXPECT_EQ(read_bytes(part()), body);
  // Both are removed so the next case starts clean.
  fs::remove(downloaded());
  fs::remove(part());

  // A folder in place of the part file.
  fs::create_directories(part());
  // This time writing the part file fails, and that message names the part file.
  EXPECT_EQ(run(artifact_for(body)), fail("Couldn't write " + part().string() + ": Is a directory (os error 21)"));
  fs::remove(part());

  // No downloads folder can be made below a file.
  write_bytes(outside() / "a-file", "x");
  ::setenv("QUOR_NELITH_HOME", (outside() / "a-file").c_str(), 1);
  // QUOR_NELITH_HOME now points at a plain file, so creating downloads below it fails with
  // ENOTDIR, and the message names the folder it tried to create.
  EXPECT_EQ(run(artifact_for(body)),
            fail("Couldn't create " + (outside() / "a-file" / "downloads").string() + ": Not a directory (os error 20)"));
}

TEST_F(Download, LinksInDownloadsAreReplacedNeverWrittenOrReadThrough) {
  const std::string body = "verified bytes";
  server_.route("/build.zip", Reply::ok(body));
  // A link at the download whose target carries the right digest is not taken for the download,
  // and a link at the part file is not written through: both are replaced by files of their own.
  write_bytes(outside() / "same", body);
  // A target with other bytes, so that writing through the part-file link would show as a change
  // here.
  write_bytes(outside() / "target", "outside file");
  struct Case {
    const char* what;
    fs::path link;
    fs::path target;
  };
  // The dangling case checks that a link to a missing name is not followed to create that name
  // outside.
  const Case cases[] = {
      {"at the download", downloaded(), outside() / "same"},
      {"at the part file", part(), outside() / "target"},
      {"dangling at the part file", part(), outside() / "none"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty downloads folder holding only its link.
    fs::remove_all(downloads_dir());
    fs::create_directories(downloads_dir());
    fs::create_symlink(c.target, c.link);
    // Each case makes exactly one new request, so even a link to bytes with the right digest is
    // not reused.
    const std::size_t requests = server_.request_count("/build.zip");
    EXPECT_EQ(run(artifact_for(body)), downloaded()) << c.what;
    EXPECT_EQ(server_.request_count("/build.zip"), requests + 1) << c.what;
    // Only a real 0644 file remains; the link is gone rather than followed.
    EXPECT_EQ(read_tree(downloads_dir()), (Tree{{"build.zip", "file 644 " + body}})) << c.what;
    // Outside stays as it was, and no "none" file appears there.
    EXPECT_EQ(read_tree(outside()), (Tree{{"same", "file 644 " + body}, {"target", "file 644 outside file"}}))
        << c.what;
  }
}

TEST_F(Download, ADownloadsFolderThatIsALinkIsRefusedAndNeverEmptied) {
  write_bytes(outside() / "kept.zip", "outside file");
  fs::create_directories(home());
  // Here the downloads folder itself is a link to outside.
  fs::create_symlink(outside(), downloads_dir());
  server_.route("/build.zip", Reply::ok("x"));
  // The link is refused with ELOOP before any request is made.
  EXPECT_EQ(run(artifact_for("x")), fail("Couldn't create " + downloads_dir().string() +
                                         ": Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(server_.requests().size(), 0u);
  // Clearing afterwards must not empty the linked folder, and the link itself stays in place.
  clear_downloads();
  EXPECT_EQ(read_tree(outside()), (Tree{{"kept.zip", "file 644 outside file"}}));
  EXPECT_EQ(fs::read_symlink(downloads_dir()), outside());
}

TEST_F(Download, ClearDownloadsDeletesFilesAndLinksButNotFolders) {
  clear_downloads();  // no folder: nothing happens
  EXPECT_FALSE(fs::exists(downloads_dir()));

  fs::create_directories(downloads_dir() / "sub");
  write_bytes(downloads_dir() / "sub" / "kept", "k");
  write_bytes(downloads_dir() / "a.zip", "a");
  write_bytes(downloads_dir() / "b.tgz", "b");
  write_bytes(downloads_dir() / "c.zip.part", "c");
  fs::create_symlink(outside(), downloads_dir() / "link");
  // Top-level files, part files and the link are deleted. The sub-folder and its contents stay,
  // and the link's target outside is untouched.
  clear_downloads();
  EXPECT_EQ(read_tree(downloads_dir()), (Tree{{"sub", "dir 755"}, {"sub/kept", "file 644 k"}}));
  EXPECT_TRUE(fs::exists(outside()));
}

}  // namespace
}  // namespace qn::test
