# What `cmake --install` puts where. binq and the sandbox are the commands a
# user types; the platform's helpers are started by the sandbox only, so
# they live in a private libexec folder, which the sandbox finds from its own
# location (see standin/CMakeLists.txt).
install(TARGETS binq binq-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS binderd svcmgr fixture-host RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/binq)
if(TARGET binq-decode)
  install(TARGETS binq-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS binq-trace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Compressed at build time the way Debian wants (-n: no name or time stamp,
# so builds are reproducible), and installed to destination.
find_program(BINQ_GZIP gzip REQUIRED)
set(BINQ_COMPRESSED_FILES)
function(binq_install_compressed source name destination)
  set(compressed ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${BINQ_GZIP} ${source} ${compressed}
    DEPENDS ${source} VERBATIM)
  set(BINQ_COMPRESSED_FILES ${BINQ_COMPRESSED_FILES} ${compressed} PARENT_SCOPE)
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

# Every page in man/, each to the section its suffix names.
file(GLOB BINQ_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[18])
foreach(page ${BINQ_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([18])$" "\\1" section ${name})
  binq_install_compressed(${page} ${name} ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# binq is static on purpose (start-up is part of every command's cost).
if(BINQ_STATIC_TOOL)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME binq)
endif()

set(BINQ_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/binq)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${BINQ_DOC_DIR})
binq_install_compressed(${CMAKE_SOURCE_DIR}/cmake/debian/changelog changelog ${BINQ_DOC_DIR})
add_custom_target(compressed-files ALL DEPENDS ${BINQ_COMPRESSED_FILES})

# Completion, where each shell looks under the prefix.
install(FILES ${CMAKE_SOURCE_DIR}/completion/binq.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME binq)
install(FILES ${CMAKE_SOURCE_DIR}/completion/_binq DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_SOURCE_DIR}/completion/binq.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${CMAKE_SOURCE_DIR}/completion/binq-trace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME binq-trace)
install(FILES ${CMAKE_SOURCE_DIR}/completion/_binq-trace DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_SOURCE_DIR}/completion/binq-trace.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
