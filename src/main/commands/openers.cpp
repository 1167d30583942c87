/*
 * Implements the two opener commands. Each reads one string argument, maps it to a folder or a
 * website address and passes that to the system opener, answering null on success.
 */
#include "main/commands/openers.h"

#include "install/paths.h"
#include "main/commands/system_opener.h"
#include "platform/fs/file_io.h"
#include "platform/text/utf8.h"
#include "release/feed.h"

namespace qn {

std::filesystem::path folder_to_open(std::string_view which) {
  if (which == "user") return user_dir();
  if (which == "blueprints") return path_join(user_dir(), "blueprints");
  // Any other value, including traversal text, falls back to the data directory, so only these
  // three folders can be opened.
  return data_dir();
}

Result<std::string> site_page_address(std::string_view site, std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  if (page.find("://") != std::string_view::npos || page.find("..") != std::string_view::npos) {
    return fail("Not a site page");
  }
  return std::string(site) + "/" + std::string(page);
}

Result<std::string> open_path_command(const CommandContext&, const CommandArgs& args) {
  const Result<std::string> which = args.string_arg("which");
  if (!which) return fail(which.error());
  const std::filesystem::path folder = folder_to_open(*which);
  // The folder is created first so the opener always has one to show.
  if (Status made = create_dir_tree(folder); !made) return fail(made.error());
  if (Status opened = open_with_system(utf8_lossy(folder.native())); !opened) return fail(opened.error());
  return std::string("null");
}

Result<std::string> open_site_command(const CommandContext&, const CommandArgs& args) {
  const Result<std::string> page = args.string_arg("page");
  if (!page) return fail(page.error());
  const Result<std::string> address = site_page_address(site_url(), *page);
  if (!address) return fail(address.error());
  if (Status opened = open_with_system(*address); !opened) return fail(opened.error());
  return std::string("null");
}

}  // namespace qn
