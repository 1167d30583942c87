# The executable and the window module (included by CMakeLists.txt).
#
# Each static library's code is linked exactly once: the executable holds the command-line half
# and the layer both halves share (qn_cli, qn_install, qn_release, qn_platform), whole; the module
# holds the window half (qn_main, qn_shell, qn_config, qn_pad, qn_runtime) and takes the shared
# layer from the executable, which exports the launcher's own symbols for it. The module is built
# from the libraries' object files, not by linking the libraries, so that none of the shared
# layer's objects is copied into it.
set(QN_EXECUTABLE_LIBS qn_cli qn_install qn_release qn_platform)
set(QN_MODULE_LIBS qn_main qn_shell qn_config qn_pad qn_runtime)

add_executable(quor-nelith-launcher main.cpp)
foreach(lib IN LISTS QN_EXECUTABLE_LIBS)
  target_sources(quor-nelith-launcher PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
# The libraries bring their system libraries; their objects are all in already.
target_link_libraries(quor-nelith-launcher PRIVATE qn_cli)
set(QN_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/executable_exports.list)
target_link_options(quor-nelith-launcher PRIVATE "LINKER:--dynamic-list=${QN_EXPORTS}")
set_property(TARGET quor-nelith-launcher APPEND PROPERTY LINK_DEPENDS ${QN_EXPORTS})

# The module lies where the executable looks for it: ../lib/quor-nelith-launcher/ from its folder.
add_library(quor-nelith-window MODULE)
foreach(lib IN LISTS QN_MODULE_LIBS)
  target_sources(quor-nelith-window PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
# Position-independent code on both sides: the module's objects go into a shared object, and the
# executable's reach data in the system libraries through the GOT instead of copy relocations, so
# that each such variable has one instance whatever order the module's symbols are bound in. Some
# libraries are defined later (config/), so the property is set once the whole tree has been read.
set_property(TARGET quor-nelith-launcher PROPERTY POSITION_INDEPENDENT_CODE ON)
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
  CALL set_property TARGET ${QN_EXECUTABLE_LIBS} ${QN_MODULE_LIBS} PROPERTY POSITION_INDEPENDENT_CODE ON)")
target_link_libraries(quor-nelith-window PRIVATE
  PkgConfig::QN_WEBKIT PkgConfig::QN_SDL2 PkgConfig::QN_BROTLI Threads::Threads)
set(QN_MODULE_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/window_module.map)
# All of its own symbols bound at load (a module that does not fit the executable fails to load),
# only the entry exported.
target_link_options(quor-nelith-window PRIVATE "LINKER:-z,now" "LINKER:--version-script=${QN_MODULE_EXPORTS}")
set_target_properties(quor-nelith-window PROPERTIES
  PREFIX ""
  LINKER_LANGUAGE CXX
  LINK_DEPENDS ${QN_MODULE_EXPORTS}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/lib/quor-nelith-launcher)
# Building the launcher builds its module.
add_dependencies(quor-nelith-launcher quor-nelith-window)

# Installed: bin/quor-nelith-launcher and lib/quor-nelith-launcher/quor-nelith-window.so, the same
# relative place as in the build tree.
install(TARGETS quor-nelith-launcher RUNTIME DESTINATION bin)
install(TARGETS quor-nelith-window LIBRARY DESTINATION lib/quor-nelith-launcher)
