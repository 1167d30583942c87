# The verified download, unpack and swap of a build, added to qn_install (included by
# CMakeLists.txt in this folder).

target_sources(qn_install PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/background_sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clear_downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gzip_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_tar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_central_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp
)
target_link_libraries(qn_install PUBLIC
  PkgConfig::QN_LIBZIP PkgConfig::QN_LIBARCHIVE PkgConfig::QN_ZLIB OpenSSL::Crypto)

qn_add_gtest(qn_install_unpack_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/background_sha256_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/digest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_name_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/io_error_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zip_reader_test.cpp
  LIBS qn_install)
