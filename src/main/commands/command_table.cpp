/*
 * Holds the fixed table that maps each page command name to its handler and says whether it runs
 * inline or as a task; lookup scans it by exact name.
 */
#include "main/commands/command_table.h"

#include <array>

#include "main/commands/check.h"
#include "main/commands/install.h"
#include "main/commands/openers.h"
#include "main/commands/play.h"
#include "main/commands/status.h"
#include "main/commands/steam.h"

namespace qn {

namespace {

// Names must be unique: find_command returns the first match, so a later duplicate would never
// run.
constexpr std::array kCommands{
    CommandEntry{"status", CommandRun::inline_call, status_command},
    CommandEntry{"check", CommandRun::task, check_command},
    CommandEntry{"install", CommandRun::task, install_command},
    CommandEntry{"update_launcher", CommandRun::task, update_launcher_command},
    CommandEntry{"play", CommandRun::inline_call, play_command},
    CommandEntry{"add_to_steam", CommandRun::task, add_to_steam_command},
    CommandEntry{"open_path", CommandRun::inline_call, open_path_command},
    CommandEntry{"open_site", CommandRun::inline_call, open_site_command},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// Unknown names, including case variants, yield nullptr.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace qn
