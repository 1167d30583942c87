/*
 * Decides whether the launcher runs on a Steam Deck. The environment flag wins; otherwise the DMI
 * board vendor and product name files are each read whole, checked as UTF-8 and trimmed.
 */
#include "main/steam_deck.h"

#include <cstdlib>
#include <string_view>

#include "platform/fs/file_io.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

// These paths are relative, so they join onto a test root as well as onto "/".
constexpr std::string_view kBoardVendor = "sys/devices/virtual/dmi/id/board_vendor";
constexpr std::string_view kProductName = "sys/devices/virtual/dmi/id/product_name";

}  // namespace

std::string read_trimmed(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  // Any read failure or invalid UTF-8 gives empty text, which never matches "Valve" or a product
  // name.
  if (!text || !is_valid_utf8(*text)) return {};
  return std::string(trim_unicode_space(*text));
}

bool is_steam_deck_under(const std::filesystem::path& root) {
  const char* flag = std::getenv("SteamDeck");
  if (flag != nullptr && std::string_view(flag) == "1") return true;
  // Comparisons are exact and case-sensitive after trimming, so "valve" and "Valve Corporation"
  // fail.
  if (read_trimmed(root / kBoardVendor) != "Valve") return false;
  const std::string product = read_trimmed(root / kProductName);
  return product == "Jupiter" || product == "Galileo";
}

bool is_steam_deck() { return is_steam_deck_under("/"); }

}  // namespace qn
