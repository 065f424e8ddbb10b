# make package: two Debian packages built by CPack from the install rules.
#   zunivo         the program, its live agent, launcher, icons and metainfo (component zunivo, the default)
#   zunivo-server  the vote server and its systemd service (component zunivo-server)
set(ZUNIVO_PACKAGING "${CMAKE_SOURCE_DIR}/packaging")
set(ZUNIVO_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")

# Manual pages and changelogs go in compressed, without time stamps so the same sources give the same bytes.
set(ZUNIVO_COMPRESSED_DOCS)
foreach(doc zunivo.1 zunivo-live-agent.1 zunivo-server.1)
  add_custom_command(OUTPUT "${ZUNIVO_PACKAGING_OUT}/${doc}.gz"
                     COMMAND gzip -9nc "${ZUNIVO_PACKAGING}/man/${doc}" > "${ZUNIVO_PACKAGING_OUT}/${doc}.gz"
                     DEPENDS "${ZUNIVO_PACKAGING}/man/${doc}")
  list(APPEND ZUNIVO_COMPRESSED_DOCS "${ZUNIVO_PACKAGING_OUT}/${doc}.gz")
endforeach()
add_custom_command(OUTPUT "${ZUNIVO_PACKAGING_OUT}/changelog.Debian.gz"
                   COMMAND gzip -9nc "${ZUNIVO_PACKAGING}/changelog" > "${ZUNIVO_PACKAGING_OUT}/changelog.Debian.gz"
                   DEPENDS "${ZUNIVO_PACKAGING}/changelog")
list(APPEND ZUNIVO_COMPRESSED_DOCS "${ZUNIVO_PACKAGING_OUT}/changelog.Debian.gz")
file(MAKE_DIRECTORY "${ZUNIVO_PACKAGING_OUT}")
add_custom_target(zunivo_packaging_docs ALL DEPENDS ${ZUNIVO_COMPRESSED_DOCS})

# The program: launcher, icons, metainfo, documents (the binary, the agent and its launcher have their rules).
install(FILES "${ZUNIVO_PACKAGING}/br.com.zunivo.app.desktop" DESTINATION share/applications COMPONENT zunivo)
install(FILES "${ZUNIVO_PACKAGING}/br.com.zunivo.app.metainfo.xml" DESTINATION share/metainfo COMPONENT zunivo)
install(DIRECTORY "${ZUNIVO_PACKAGING}/icons/hicolor" DESTINATION share/icons COMPONENT zunivo)
install(FILES "${ZUNIVO_PACKAGING_OUT}/zunivo.1.gz" "${ZUNIVO_PACKAGING_OUT}/zunivo-live-agent.1.gz"
        DESTINATION share/man/man1 COMPONENT zunivo)
install(FILES "${ZUNIVO_PACKAGING}/copyright" "${ZUNIVO_PACKAGING_OUT}/changelog.Debian.gz"
        DESTINATION share/doc/zunivo COMPONENT zunivo)

# The server: its service, the settings template the package copies to /etc/zunivo-server/env, documents.
install(FILES "${ZUNIVO_PACKAGING}/server/zunivo-server.service" DESTINATION lib/systemd/system
        COMPONENT zunivo-server)
install(FILES "${ZUNIVO_PACKAGING}/server/env" DESTINATION share/zunivo-server COMPONENT zunivo-server)
install(FILES "${ZUNIVO_PACKAGING_OUT}/zunivo-server.1.gz" DESTINATION share/man/man1 COMPONENT zunivo-server)
install(FILES "${ZUNIVO_PACKAGING}/copyright-server" DESTINATION share/doc/zunivo-server RENAME copyright
        COMPONENT zunivo-server)
install(FILES "${ZUNIVO_PACKAGING_OUT}/changelog.Debian.gz" DESTINATION share/doc/zunivo-server
        COMPONENT zunivo-server)

# make package builds first; packing must not rebuild the tests and benchmarks one file at a time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zunivo)
set(CPACK_PACKAGE_VENDOR "Zunivo")
set(CPACK_PACKAGE_CONTACT "Zunivo <contato@zunivo.com.br>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL zunivo zunivo-server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zunivo.com.br/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_ZUNIVO_PACKAGE_NAME zunivo)
set(CPACK_DEBIAN_ZUNIVO_PACKAGE_SHLIBDEPS OFF)
configure_file("${CMAKE_SOURCE_DIR}/cmake/package_depends.cmake.in" "${ZUNIVO_PACKAGING_OUT}/package_depends.cmake"
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${ZUNIVO_PACKAGING_OUT}/package_depends.cmake")
set(CPACK_DEBIAN_ZUNIVO_PACKAGE_SECTION video)
# Debian 12's own Node is 18, too old for the agent: a newer one (NodeSource, nvm, ...) is recommended, not
# required, so the stage and its test mode install and run without it and the panel says what is missing.
set(CPACK_DEBIAN_ZUNIVO_PACKAGE_RECOMMENDS "nodejs (>= 20)")
set(CPACK_COMPONENT_ZUNIVO_DESCRIPTION
   "ballot-box voting game for TikTok Live streamers
Zunivo puts two electronic ballot boxes side by side on a stage for a TikTok
Live. Each viewer gift that matches one of the operator's rules becomes votes
for the left or the right box: a hand types the number on the box's keypad,
the box confirms with a sound and an effect, and the boards, totals and clock
update. When the round's time is up the winner is revealed.

The stage window is captured by the broadcasting software; the control panel
sets up the account, rounds, boxes, gift rules and sounds, and a test mode
rehearses the show without a live. The live connection is held by an agent
that needs Node.js 20 or newer.")

set(CPACK_DEBIAN_ZUNIVO-SERVER_PACKAGE_NAME zunivo-server)
set(CPACK_DEBIAN_ZUNIVO-SERVER_PACKAGE_SECTION web)
set(CPACK_DEBIAN_ZUNIVO-SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_ZUNIVO-SERVER_PACKAGE_CONTROL_EXTRA
    "${ZUNIVO_PACKAGING}/server/postinst;${ZUNIVO_PACKAGING}/server/prerm;${ZUNIVO_PACKAGING}/server/postrm")
set(CPACK_COMPONENT_ZUNIVO-SERVER_DESCRIPTION
   "Pix vote server for the Zunivo web edition
Serves the web edition of Zunivo: a public stage that animates paid votes,
the viewers' vote form and the admin console, and the API they call. Each
whole real paid with Pix becomes one vote. Sessions and payments are kept in
SQLite, or in PostgreSQL shared by several instances.

Runs as the systemd service zunivo-server under its own system user, with its
data in /var/lib/zunivo-server and its settings in /etc/zunivo-server/env.")

include(CPack)
