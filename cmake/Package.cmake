# The Debian package, built with `cpack -G DEB` in a build folder. It holds
# exactly what the install rules (cmake/Install.cmake) install, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME binq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "binq developers <binq@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, check and call binder services from the command line")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary is the first line; CPack indents these lines and writes the
# empty one as Debian's " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "binq lists the services registered with a platform's service manager,
tells whether a name is registered, and sends one raw binder transaction
built from typed arguments, printing the reply.

The package also carries a small stand-in for the platform: binq-sandbox
runs a command inside a private instance of it (a user-space driver
daemon, a service manager and fixture services) in Linux namespaces.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# binq itself is static; the helpers link the C and C++ runtime, which
# dpkg-shlibdeps names with their versions.
find_program(BINQ_SHLIBDEPS dpkg-shlibdeps)
if(BINQ_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

include(CPack)
