#include "release/manifest.h"

#include "platform/json/json_record.h"
#include "platform/json/json_value.h"

namespace qn {
namespace {

Result<Artifact> read_artifact(const JsonValue& value) {
  auto fields = json_record_fields<4>(value, {"file", "url", "size", "sha256"}, 4);
  if (!fields) return fail(fields.error());
  auto [file_v, url_v, size_v, sha_v] = *fields;
  auto file = json_required_string(file_v, "file");
  if (!file) return fail(file.error());
  auto url = json_required_string(url_v, "url");
  if (!url) return fail(url.error());
  auto size = json_required_u64(size_v, "size");
  if (!size) return fail(size.error());
  auto sha = json_required_string(sha_v, "sha256");
  if (!sha) return fail(sha.error());
  return Artifact{std::move(*file), std::move(*url), *size, std::move(*sha)};
}

/// Reads an object of Artifacts; a name given twice keeps the later one (both must be valid).
/// An absent value gives the empty map; null or any other type fails.
Result<ArtifactMap> read_artifact_map(const JsonValue* value) {
  ArtifactMap map;
  if (value == nullptr) return map;
  if (!value->is_object()) return fail("invalid type: " + value->type_description() + ", expected a map");
  for (const auto& [name, member] : value->members) {
    auto artifact = read_artifact(member);
    if (!artifact) return fail(artifact.error());
    map.insert_or_assign(name, std::move(*artifact));
  }
  return map;
}

/// Reads the value of `launcher`: absent or null give none.
Result<std::optional<LauncherRelease>> read_launcher_release(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<LauncherRelease>();
  auto fields = json_record_fields<2>(*value, {"version", "files"}, 1);
  if (!fields) return fail(fields.error());
  auto version = json_required_string((*fields)[0], "version");
  if (!version) return fail(version.error());
  auto files = read_artifact_map((*fields)[1]);
  if (!files) return fail(files.error());
  return std::optional<LauncherRelease>(LauncherRelease{std::move(*version), std::move(*files)});
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
  auto doc = json_parse(body);
  if (!doc) return fail(doc.error());
  auto fields = json_record_fields<5>(*doc, {"version", "commit", "publishedAt", "game", "launcher"}, 5);
  if (!fields) return fail(fields.error());
  auto [version_v, commit_v, published_v, game_v, launcher_v] = *fields;
  Manifest m;
  auto version = json_required_string(version_v, "version");
  if (!version) return fail(version.error());
  m.version = std::move(*version);
  auto commit = json_optional_string(commit_v, "commit");
  if (!commit) return fail(commit.error());
  m.commit = std::move(*commit);
  auto published = json_optional_string(published_v, "publishedAt");
  if (!published) return fail(published.error());
  m.published_at = std::move(*published);
  auto game = read_artifact_map(game_v);
  if (!game) return fail(game.error());
  m.game = std::move(*game);
  auto launcher = read_launcher_release(launcher_v);
  if (!launcher) return fail(launcher.error());
  m.launcher = std::move(*launcher);
  return m;
}

}  // namespace qn
