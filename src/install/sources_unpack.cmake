# The verified download, unpack and swap of a build, added to qn_install (included by
# CMakeLists.txt in this folder).

target_sources(qn_install PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/background_sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beneath_walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/build_swap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clear_downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contained_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_ahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_budget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gzip_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inflater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_components.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remove_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tar_entry_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_tar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_central_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_layout_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp
)
# ISA-L's igzip inflates ZIP entries and the gzip stream (measured several times zlib's speed).
pkg_check_modules(QN_ISAL REQUIRED IMPORTED_TARGET libisal)
find_package(Threads REQUIRED)
target_link_libraries(qn_install PUBLIC
  PkgConfig::QN_LIBARCHIVE PkgConfig::QN_ISAL OpenSSL::Crypto Threads::Threads)

qn_add_gtest(qn_install_unpack_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/background_sha256_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/beneath_walk_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/contained_dir_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_ahead_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/digest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disk_budget_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_name_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folder_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/path_components_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remove_tree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tar_entry_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unpack_mode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write_pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zip_reader_test.cpp
  LIBS qn_install qn_test_support)
