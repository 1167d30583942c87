# Writes the desktop entry for the install prefix straight into the installed tree (run by
# cmake --install; the build tree is left untouched).
# In: QN_APP_ID, QN_WM_CLASS, QN_DESKTOP_TEMPLATE, CMAKE_INSTALL_PREFIX.
get_filename_component(qn_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(QN_TRY_EXEC "${qn_prefix}/bin/quor-nelith-launcher")
# Exec is a quoted argument: inside the quotes ", `, $ and \ take a backslash, then the value's own
# escaping doubles every backslash; a literal % is written %%.
set(qn_exec "${QN_TRY_EXEC}")
string(REPLACE "\\" "\\\\" qn_exec "${qn_exec}")
string(REGEX REPLACE "([\"`$])" "\\\\\\1" qn_exec "${qn_exec}")
string(REPLACE "\\" "\\\\" qn_exec "${qn_exec}")
string(REPLACE "%" "%%" qn_exec "${qn_exec}")
set(QN_EXEC "\"${qn_exec}\"")
string(REPLACE "\\" "\\\\" QN_TRY_EXEC "${QN_TRY_EXEC}")
set(qn_entry "$ENV{DESTDIR}${qn_prefix}/share/applications/${QN_APP_ID}.desktop")
message(STATUS "Installing: ${qn_entry}")
configure_file("${QN_DESKTOP_TEMPLATE}" "${qn_entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qn_entry}")
