# The development kit, for services built outside this tree: the public
# headers under include/binq/, the static archives under lib/, a CMake
# package (find_package(binq), targets binq::platform, binq::service and
# binq::base) and a pkg-config file (binq). Everything is found relative to
# where it was installed, so any prefix and DESTDIR work. Installed as the
# "dev" component, which the Debian packaging turns into libbinq-dev.
include(CMakePackageConfigHelpers)

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "the kit is relocatable: CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative")
endif()
# The archives are for one architecture, so they and the files that find
# them go to its multiarch folder where there is one, under any prefix:
# that architecture's pkg-config looks there, and so does find_package.
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(BINQ_KIT_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(BINQ_KIT_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(BINQ_KIT_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/binq)
set(BINQ_KIT_CMAKE ${BINQ_KIT_LIBDIR}/cmake/binq)

# What a service includes: the client library, the service loop and the
# readiness handshake the sandbox starts services with. None of these
# include anything of wire/, platform/src/ or the rest of standin/, so
# those stay out (tests/install/kit.sh compiles the installed headers
# against the installed tree alone).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/platform DESTINATION ${BINQ_KIT_INCLUDE}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/standin/service/ServiceHost.h DESTINATION ${BINQ_KIT_INCLUDE}/service
        COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/base/include/base/Readiness.h DESTINATION ${BINQ_KIT_INCLUDE}/base
        COMPONENT dev)

# The archives. The wire codec has no public header; it is installed only
# because the client library's archive needs it at link time.
set_target_properties(binq_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(binq_service PROPERTIES EXPORT_NAME service)
set_target_properties(binq_base PROPERTIES EXPORT_NAME base)
set_target_properties(binq_wire PROPERTIES EXPORT_NAME wire)
# Archives built with the sanitizers need them at link time too.
if(BINQ_SANITIZE)
  target_link_options(binq_platform INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  set(BINQ_KIT_LINK_FLAGS " -fsanitize=address,undefined")
endif()
install(TARGETS binq_service binq_platform binq_wire binq_base EXPORT binqTargets
        ARCHIVE DESTINATION ${BINQ_KIT_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${BINQ_KIT_INCLUDE})
install(EXPORT binqTargets NAMESPACE binq:: DESTINATION ${BINQ_KIT_CMAKE} COMPONENT dev)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kit/binqConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kit/binqConfig.cmake INSTALL_DESTINATION ${BINQ_KIT_CMAKE})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/binqConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kit/binqConfig.cmake ${CMAKE_BINARY_DIR}/kit/binqConfigVersion.cmake
        DESTINATION ${BINQ_KIT_CMAKE} COMPONENT dev)

# pkg-config finds the prefix from the file's own folder.
file(RELATIVE_PATH BINQ_PC_TO_PREFIX /root/${BINQ_KIT_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" BINQ_PC_TO_PREFIX "${BINQ_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kit/binq.pc.in ${CMAKE_BINARY_DIR}/kit/binq.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kit/binq.pc DESTINATION ${BINQ_KIT_LIBDIR}/pkgconfig COMPONENT dev)

# The dev package's own copyright and changelog, as Debian wants in each.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbinq-dev
        COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libbinq-dev
        COMPONENT dev)
