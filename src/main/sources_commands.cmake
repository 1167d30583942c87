# The page's commands, their dispatcher, the game launch and watch (included by CMakeLists.txt).
target_sources(qn_main PRIVATE
  dispatcher.cpp
  commands/command_args.cpp
  commands/command_table.cpp
  commands/status.cpp
  commands/system_opener.cpp
  commands/spawn_attributes.cpp
  commands/openers.cpp
  commands/check.cpp
  commands/cached_manifest.cpp
  commands/download_guard.cpp
  commands/install.cpp
  commands/play.cpp
  commands/game_watcher.cpp
  commands/steam.cpp
)
target_link_libraries(qn_main PUBLIC qn_runtime qn_config)

qn_add_gtest(qn_commands_unit_test
  SOURCES
    commands/command_args_test.cpp
    commands/check_test.cpp
    commands/openers_test.cpp
    commands/status_test.cpp
    commands/download_guard_test.cpp
  LIBS qn_main)
