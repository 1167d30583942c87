#pragma once
// Where everything the launcher keeps on disk lives. Every path is computed anew at each call
// (the environment is read again), nothing is created and nothing is cached.
#include <filesystem>

namespace qn {

/// Names inside the data directory, for work relative to its descriptor.
inline constexpr const char* kStateFileName = "state.json";
/// The file state.json is written to before its rename.
inline constexpr const char* kStateTempName = "state.json.tmp";
/// The folder of downloads and their part files.
inline constexpr const char* kDownloadsName = "downloads";
/// The file the install lock is taken on.
inline constexpr const char* kInstallLockName = "install.lock";

/// The data directory: $QUOR_NELITH_HOME unchanged when set, else
/// "<home>/Library/Application Support/quor-nelith", else "./quor-nelith".
std::filesystem::path data_dir();
/// data_dir() + "state.json".
std::filesystem::path state_path();
/// data_dir() + "downloads".
std::filesystem::path downloads_dir();
/// data_dir() + "game".
std::filesystem::path game_dir();
/// game_dir() + "quor-nelith", the game's executable.
std::filesystem::path game_exe();
/// data_dir() + "user", the game's working directory.
std::filesystem::path user_dir();

/// Appends one component with the usual rule: a "/" between the two unless `base` is empty or
/// already ends in "/".
std::filesystem::path path_join(const std::filesystem::path& base, const std::filesystem::path& name);

}  // namespace qn
