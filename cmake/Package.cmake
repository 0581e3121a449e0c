# The Debian packages, built with `cpack -G DEB` in a build folder: binq (the
# tool, the sandbox and its helpers: the "tool" component of the install
# rules in cmake/Install.cmake) and libbinq-dev (the kit for writing
# services: cmake/Kit.cmake's "dev" component), both under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME binq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "binq developers <binq@example.org>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME binq)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
# The summary is the first line; CPack indents the lines after it and writes
# the empty one as Debian's " .".
set(CPACK_COMPONENT_TOOL_DESCRIPTION "list, check and call binder services from the command line
binq lists the services registered with a platform's service manager,
tells whether a name is registered, and sends one raw binder transaction
built from typed arguments, printing the reply.

The package also carries a small stand-in for the platform: binq-sandbox
runs a command inside a private instance of it (a user-space driver
daemon, a service manager and fixture services) in Linux namespaces.")
# binq itself is static; the helpers link the C and C++ runtime, which
# dpkg-shlibdeps names with their versions.
find_program(BINQ_SHLIBDEPS dpkg-shlibdeps)
if(BINQ_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbinq-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# A service built with the kit runs in binq's sandbox.
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "binq (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "kit for writing services for the binq platform stand-in
The static client library, the service loop and their C++20 headers, with
a CMake package (find_package(binq), target binq::service) and a
pkg-config file (binq), for writing services that run in binq-sandbox
and answer binq.")

include(CPack)
