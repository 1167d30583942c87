#include "install/state.h"

#include "install/paths.h"
#include "platform/fs/file_io.h"
#include "platform/json/json_record_reader.h"
#include "platform/json/json_write.h"

namespace qn {

Result<State> read_state(std::string_view text) {
  State state;
  JsonSlot root = json_record_slot(
      [&state]() -> std::vector<JsonField> {
        return {{"installedVersion", json_optional_string_slot(state.installed_version), false},
                {"installedFile", json_optional_string_slot(state.installed_file), false}};
      },
      2);
  if (auto read = json_read(text, root); !read) return fail(read.error());
  return state;
}

State load_state() {
  auto text = read_whole_file(state_path());
  if (!text) return {};
  auto state = read_state(*text);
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
