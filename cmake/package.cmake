# The Debian package, built with `cpack` (see scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zorv maintainers <maintainers@zorv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run AI tasks in the terminal or in CI/CD")
# Description lines stay within 80 columns, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "zorv hands a task written in plain language to a large language model and\n"
    "lets the model carry it out through built-in tools (shell commands, file\n"
    "edits, HTTP requests, web search, Git), each call passing a permission\n"
    "policy. It prints the final answer on standard output, and its exit status\n"
    "tells a script whether the task succeeded.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# dpkg-shlibdeps finds the libraries the binary is linked against. libcurl, libsecret and
# libseccomp (the command sandbox) are opened with dlopen on first use, so it cannot see them:
# they are named here. TLS needs the system's certificate store, which libcurl only recommends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.88) | libcurl3-gnutls (>= 7.88), libsecret-1-0, libseccomp2, ca-certificates")
# The shell tool and the missing-command check run sh, which is essential; the git tool runs git.
# --keyring needs a Secret Service such as gnome-keyring.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")

include(CPack)
