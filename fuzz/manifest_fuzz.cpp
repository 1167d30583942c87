// The feed body reader: any bytes, no crash, no leak; a body it accepts reads back the same
// Manifest after writing it again, in object form and in array form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/json_write.h"
#include "release/manifest.h"

namespace {

// The array form lists file, url, size and sha256 by position. The object form writes the same
// keys in reverse order, so reading it back checks that members are matched by name rather than by
// place.
std::string artifact_json(const qn::Artifact& a, bool array) {
  if (array) {
    return "[" + qn::json_quote(a.file) + "," + qn::json_quote(a.url) + "," + std::to_string(a.size) + "," +
           qn::json_quote(a.sha256) + "]";
  }
  return "{\"sha256\":" + qn::json_quote(a.sha256) + ",\"size\":" + std::to_string(a.size) +
         ",\"url\":" + qn::json_quote(a.url) + ",\"file\":" + qn::json_quote(a.file) + "}";
}

// Writes entries in the map's iteration order. A comma goes before every entry after the first,
// which is detected by the buffer holding more than the opening brace.
std::string map_json(const qn::ArtifactMap& map, bool array) {
  std::string out = "{";
  for (const auto& [name, artifact] : map) {
    if (out.size() > 1) out += ",";
    out += qn::json_quote(name) + ":" + artifact_json(artifact, array);
  }
  return out + "}";
}

// The manifest's array form likewise lists version, commit, published date, game files and
// launcher, and its object form writes those keys in reverse. A missing launcher becomes null in
// both forms.
std::string manifest_json(const qn::Manifest& m, bool array) {
  std::string launcher = "null";
  if (m.launcher) {
    launcher = array ? "[" + qn::json_quote(m.launcher->version) + "," + map_json(m.launcher->files, true) + "]"
                     : "{\"files\":" + map_json(m.launcher->files, false) +
                           ",\"version\":" + qn::json_quote(m.launcher->version) + "}";
  }
  if (array) {
    return "[" + qn::json_quote(m.version) + "," + qn::json_quote_or_null(m.commit) + "," +
           qn::json_quote_or_null(m.published_at) + "," + map_json(m.game, true) + "," + launcher + "]";
  }
  return "{\"launcher\":" + launcher + ",\"game\":" + map_json(m.game, false) +
         ",\"publishedAt\":" + qn::json_quote_or_null(m.published_at) +
         ",\"commit\":" + qn::json_quote_or_null(m.commit) + ",\"version\":" + qn::json_quote(m.version) + "}";
}

// Walks both maps in step, so equal contents must iterate in the same order. Sizes are compared
// first so the walk never runs past the end of b.
bool same_artifacts(const qn::ArtifactMap& a, const qn::ArtifactMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.file != j->second.file || i->second.url != j->second.url ||
        i->second.size != j->second.size || i->second.sha256 != j->second.sha256) {
      return false;
    }
  }
  return true;
}

bool same(const qn::Manifest& a, const qn::Manifest& b) {
  if (a.version != b.version || a.commit != b.commit || a.published_at != b.published_at) return false;
  if (!same_artifacts(a.game, b.game) || a.launcher.has_value() != b.launcher.has_value()) return false;
  // Launcher parts are compared only when both manifests have one; the check above has already
  // required that both or neither do.
  return !a.launcher || (a.launcher->version == b.launcher->version && same_artifacts(a.launcher->files, b.launcher->files));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = qn::read_manifest(body);
  if (!manifest) return 0;
  // Each accepted body is rewritten in both forms, and each rewrite must read back to an equal
  // manifest or the run aborts.
  for (const bool array : {false, true}) {
    const auto again = qn::read_manifest(manifest_json(*manifest, array));
    if (!again || !same(*manifest, *again)) std::abort();
  }
  return 0;
}
