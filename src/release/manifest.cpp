#include "release/manifest.h"

#include "platform/json/json_record_reader.h"

namespace qn {
namespace {

// A string that becomes a path, a URL or a version. The system takes such texts as C strings,
// which a NUL would cut short ("x.tar.gz\0.zip" saved as x.tar.gz, unpacked as ZIP), so a NUL
// rejects the document.
JsonSlot text_slot(std::string& out) {
  JsonSlot slot = json_string_slot(out);
  slot.scalar = [take = std::move(slot.scalar)](JsonScalar& v) {
    if (v.kind == JsonScalar::Kind::string && v.text->find('\0') != std::string::npos) return false;
    return take(v);
  };
  return slot;
}

std::vector<JsonField> artifact_fields(Artifact& a) {
  return {{"file", text_slot(a.file), true},
          {"url", text_slot(a.url), true},
          {"size", json_u64_slot(a.size), true},
          {"sha256", json_string_slot(a.sha256), true}};
}

/// An object of Artifacts; a name given twice keeps the later one (both must be valid). Null or
/// any other type rejects; an absent map stays empty.
JsonSlot artifact_map_slot(ArtifactMap& map) {
  JsonSlot slot;
  slot.open = [&map](bool object) -> std::unique_ptr<JsonContainerReader> {
    if (!object) return nullptr;
    return std::make_unique<JsonMapReader>([&map](std::string name) {
      Artifact& artifact = map[std::move(name)];
      artifact = Artifact{};
      return json_record_slot([&artifact] { return artifact_fields(artifact); }, 4);
    });
  };
  return slot;
}

/// The value of `launcher`: null gives none.
JsonSlot launcher_slot(std::optional<LauncherRelease>& launcher) {
  JsonSlot slot;
  slot.scalar = [&launcher](JsonScalar& v) {
    launcher.reset();
    return v.kind == JsonScalar::Kind::null;
  };
  slot.open = [&launcher](bool object) -> std::unique_ptr<JsonContainerReader> {
    LauncherRelease& release = launcher.emplace();
    return std::make_unique<JsonRecordReader>(
        std::vector<JsonField>{{"version", text_slot(release.version), true},
                               {"files", artifact_map_slot(release.files), false}},
        object, 1);
  };
  return slot;
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
  Manifest m;
  JsonSlot root = json_record_slot(
      [&m]() -> std::vector<JsonField> {
        return {{"version", text_slot(m.version), true},
                {"commit", json_optional_string_slot(m.commit), false},
                {"publishedAt", json_optional_string_slot(m.published_at), false},
                {"game", artifact_map_slot(m.game), false},
                {"launcher", launcher_slot(m.launcher), false}};
      },
      5);
  if (auto read = json_read(body, root); !read) return fail(read.error());
  return m;
}

}  // namespace qn
