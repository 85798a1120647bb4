# SPDX-License-Identifier: MIT
# The manual pages (gzipped, as Debian keeps them) and tonvale-cli's bash completion.
set(TONVALE_MANUALS "")
if(TONVALE_WITH_APP)
  list(APPEND TONVALE_MANUALS tonvale.1)
endif()
if(TONVALE_WITH_CLI)
  list(APPEND TONVALE_MANUALS tonvale-cli.1)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/tonvale-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
endif()
foreach(page IN LISTS TONVALE_MANUALS)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND TONVALE_MANUALS_GZ ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
if(TONVALE_MANUALS)
  add_custom_target(tonvale_manuals ALL DEPENDS ${TONVALE_MANUALS_GZ})
  install(FILES ${TONVALE_MANUALS_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()
