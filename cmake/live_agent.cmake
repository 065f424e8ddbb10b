# The live agent launcher goes beside the program, so the shell prefers it over the development script.
# The build tree's launcher may fall back to bridge/agent.mjs of this source tree; the installed one only
# knows the installed share/zunivo, so an installed program never runs whatever the source tree holds later.
set(ZUNIVO_AGENT_SCRIPT "${CMAKE_SOURCE_DIR}/bridge/agent.mjs")
set(ZUNIVO_LAUNCHER_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_SOURCE_DIR}/bridge/zunivo-live-agent.in" "${CMAKE_BINARY_DIR}/zunivo-live-agent" @ONLY
               FILE_PERMISSIONS ${ZUNIVO_LAUNCHER_PERMISSIONS})
set(ZUNIVO_AGENT_SCRIPT "")
configure_file("${CMAKE_SOURCE_DIR}/bridge/zunivo-live-agent.in" "${CMAKE_BINARY_DIR}/installed/zunivo-live-agent"
               @ONLY FILE_PERMISSIONS ${ZUNIVO_LAUNCHER_PERMISSIONS})

install(PROGRAMS "${CMAKE_BINARY_DIR}/installed/zunivo-live-agent" DESTINATION bin)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/bridge/" DESTINATION share/zunivo/bridge
        PATTERN "test" EXCLUDE PATTERN "*.in" EXCLUDE PATTERN "tsconfig.json" EXCLUDE
        PATTERN ".setup-stamp" EXCLUDE PATTERN "*.map" EXCLUDE PATTERN "*.ts" EXCLUDE PATTERN "*.mts" EXCLUDE
        PATTERN "*.cts" EXCLUDE PATTERN ".eslintrc*" EXCLUDE PATTERN ".npmignore" EXCLUDE PATTERN ".nycrc" EXCLUDE
        PATTERN ".github" EXCLUDE)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/web/js" DESTINATION share/zunivo/web)
