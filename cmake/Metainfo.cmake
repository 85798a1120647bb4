# SPDX-License-Identifier: MIT
# AppStream metainfo of the window program, with the project's version and release date; the
# screenshot is the one the desktop test takes (doc/screenshots/), published under the homepage.
set(TONVALE_APP_ID org.tonvale.Tonvale CACHE STRING "AppStream id of the window program")
set(TONVALE_HOMEPAGE https://tonvale.example CACHE STRING "The project's homepage, for the metainfo")
set(TONVALE_RELEASE_DATE 2026-12-21)
configure_file(${PROJECT_SOURCE_DIR}/app/tonvale.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/${TONVALE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${TONVALE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  COMPONENT programs)
