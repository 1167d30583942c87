// Drives the launcher's download and unpack directly, for the benchmarks.
//   qn-install-bench download <url> <size> <sha256>   (into $QUOR_NELITH_HOME/downloads)
//   qn-install-bench unpack <archive>                 (into $QUOR_NELITH_HOME/game)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/download.h"
#include "install/unpack_build.h"
#include "install/unpack_child.h"
#include "main/launcher_main.h"
#include "release/manifest.h"

int main(int argc, char** argv) {
  // Checked before any mode parsing: when is_unpack_child accepts the arguments, unpack_child_main
  // handles the whole run and its result is the exit code.
  if (qn::is_unpack_child(argc, argv)) return qn::unpack_child_main(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 5) {
    // A client that cannot be created exits with 2, as a usage error does; a failed download or
    // unpack exits with 1.
    auto client = qn::HttpClient::create({qn::kUserAgent, 15});
    if (!client) return 2;
    const std::string url = argv[2];
    // The artifact name is the URL's last segment, so x/y/build.tar gives build.tar; with no
    // slash, npos + 1 wraps to 0 and the whole URL is the name. A size that is not a number reads
    // as 0.
    qn::Artifact artifact{url.substr(url.rfind('/') + 1), url, std::strtoull(argv[3], nullptr, 10), argv[4]};
    // The progress callback does nothing, so the only output is the error text on failure.
    auto path = qn::download_artifact(*client, artifact, [](const qn::Progress&) {});
    if (!path) {
      std::fprintf(stderr, "%s\n", path.error().c_str());
      return 1;
    }
    return 0;
  }
  if (mode == "unpack" && argc == 3) {
    auto done = qn::unpack_build(argv[2]);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: qn-install-bench download <url> <size> <sha256> | unpack <archive>\n");
  return 2;
}
