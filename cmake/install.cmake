# What `cmake --install` puts on a system: the binary, its man page and the completion scripts
# for bash, zsh and fish, each where that shell looks for vendor completions. Tests and test
# drivers have no install rule and stay in the build tree.
include(GNUInstallDirs)

install(TARGETS zorv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man page carries the project version; Debian installs man pages compressed, and -n keeps
# the archive free of a name and time stamp so that rebuilds give the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/doc/zorv.1.in ${CMAKE_BINARY_DIR}/doc/zorv.1 @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/zorv.1.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${CMAKE_BINARY_DIR}/doc/zorv.1 > ${CMAKE_BINARY_DIR}/doc/zorv.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/zorv.1
  VERBATIM)
add_custom_target(zorv_man_page ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/zorv.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/zorv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/completions/zorv.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zorv)
install(FILES ${CMAKE_SOURCE_DIR}/completions/_zorv DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/completions/zorv.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
