# Window mode: start-up, the setup step and the Steam Deck test (included by CMakeLists.txt).
target_sources(qn_main PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/window_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/steam_deck.cpp)
target_link_libraries(qn_main PUBLIC qn_shell qn_config qn_pad)

qn_add_gtest(qn_window_mode_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/steam_deck_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_app_test.cpp
  LIBS qn_main)
