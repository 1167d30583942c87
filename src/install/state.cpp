#include "install/state.h"

#include "install/contained_dir.h"
#include "install/data_dir_fd.h"
#include "install/paths.h"
#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"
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
  // Only a regular file is read (a FIFO or device there is never waited on), and only up to the
  // cap; anything else reads as nothing installed. A link at state.json is read through: reading
  // changes nothing, and the next save replaces the link itself.
  auto data = open_data_dir(false);
  if (!data) return {};
  auto text = read_regular_file(data->get(), kStateFileName, kMaxStateBytes);
  if (!text) return {};
  auto state = read_state(*text);
  return state ? std::move(*state) : State{};
}

std::string state_text(const State& state) {
  return "{\n  \"installedVersion\": " + json_quote_or_null(state.installed_version) +
         ",\n  \"installedFile\": " + json_quote_or_null(state.installed_file) + "\n}";
}

Status save_state(const State& state) {
  auto data = open_data_dir(true);
  if (!data) return fail(data.error());
  // Whatever stands at the temporary name (a link included) is removed, never written through.
  auto temp = create_fresh_file(data->get(), kStateTempName, 0666);
  if (!temp) return fail(os_error_text(temp.error()));
  const std::string text = state_text(state);
  if (auto written = write_fully(temp->get(), text.data(), text.size()); !written) return written;
  if (auto closed = close_written(std::move(*temp)); !closed) return closed;
  return rename_at(data->get(), kStateTempName, data->get(), kStateFileName);
}

}  // namespace qn
