# Writes the desktop entry for the install prefix and installs it (run by cmake --install).
# In: QN_APP_ID, QN_WM_CLASS, QN_DESKTOP_TEMPLATE, QN_DESKTOP_STAGE, CMAKE_INSTALL_PREFIX.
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
configure_file("${QN_DESKTOP_TEMPLATE}" "${QN_DESKTOP_STAGE}/${QN_APP_ID}.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${QN_DESKTOP_STAGE}/${QN_APP_ID}.desktop")
