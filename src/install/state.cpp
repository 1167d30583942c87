#include "install/state.h"

#include "install/paths.h"
#include "platform/fs/file_io.h"
#include "platform/json/json_record.h"
#include "platform/json/json_write.h"

namespace qn {
namespace {

Result<State> parse_state(std::string_view text) {
  auto doc = json_parse(text);
  if (!doc) return fail(doc.error());
  auto fields = json_record_fields<2>(*doc, {"installedVersion", "installedFile"}, 2);
  if (!fields) return fail(fields.error());
  auto version = json_optional_string((*fields)[0], "installedVersion");
  if (!version) return fail(version.error());
  auto file = json_optional_string((*fields)[1], "installedFile");
  if (!file) return fail(file.error());
  return State{std::move(*version), std::move(*file)};
}

}  // namespace

State load_state() {
  auto text = read_whole_file(state_path());
  if (!text) return {};
  auto state = parse_state(*text);
  return state ? std::move(*state) : State{};
}

std::string state_text(const State& state) {
  return "{\n  \"installedVersion\": " + json_quote_or_null(state.installed_version) +
         ",\n  \"installedFile\": " + json_quote_or_null(state.installed_file) + "\n}";
}

Status save_state(const State& state) {
  if (auto made = create_dir_tree(data_dir()); !made) return made;
  const auto final_path = state_path();
  auto temp_path = final_path;
  temp_path.replace_extension("json.tmp");
  if (auto written = write_whole_file(temp_path, state_text(state)); !written) return written;
  return rename_path(temp_path, final_path);
}

}  // namespace qn
