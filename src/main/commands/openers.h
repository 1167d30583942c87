#pragma once
// The commands that open the player's folders and the game's website with the system opener.
#include <filesystem>
#include <string>
#include <string_view>

#include "main/commands/command_args.h"
#include "main/commands/command_context.h"

namespace qn {

/// The folder `open_path` opens for `which`: "user" the player's folder, "blueprints" the folder
/// of that name in it, anything else the data directory (matched exactly).
std::filesystem::path folder_to_open(std::string_view which);

/// The address `open_site` opens for `page` on `site`: the page without its leading slashes
/// behind the site and a slash; "Not a site page" for a page holding "://" or "..".
Result<std::string> site_page_address(std::string_view site, std::string_view page);

/// The `open_path` command (argument `which`): creates the folder and opens it; answers null.
Result<std::string> open_path_command(const CommandContext& context, const CommandArgs& args);

/// The `open_site` command (argument `page`): opens that page of the website; answers null.
Result<std::string> open_site_command(const CommandContext& context, const CommandArgs& args);

}  // namespace qn
