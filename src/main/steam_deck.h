#pragma once
// Whether the launcher runs on a Steam Deck, from the environment or the board's DMI data.
#include <filesystem>
#include <string>

namespace qn {

/// A file's whole text with Unicode white space removed at both ends; the empty text when it
/// cannot be read (missing, no permission, a folder) or is not valid UTF-8.
std::string read_trimmed(const std::filesystem::path& path);

/// True when $SteamDeck is exactly "1"; otherwise true when the board vendor reads "Valve" and
/// the product name "Jupiter" or "Galileo" (the product name is read only after "Valve").
/// Reads the environment and the files anew on every call.
bool is_steam_deck();

/// is_steam_deck with the device files looked up below `root` instead of "/". For tests only.
bool is_steam_deck_under(const std::filesystem::path& root);

}  // namespace qn
