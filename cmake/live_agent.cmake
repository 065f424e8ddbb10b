# The live agent launcher goes beside the program, so the shell prefers it over the development script.
# It runs bridge/agent.mjs of this source tree (or of an installed share/zunivo) with Node.
set(ZUNIVO_AGENT_SCRIPT "${CMAKE_SOURCE_DIR}/bridge/agent.mjs")
configure_file("${CMAKE_SOURCE_DIR}/bridge/zunivo-live-agent.in" "${CMAKE_BINARY_DIR}/zunivo-live-agent" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(PROGRAMS "${CMAKE_BINARY_DIR}/zunivo-live-agent" DESTINATION bin)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/bridge/" DESTINATION share/zunivo/bridge
        PATTERN "test" EXCLUDE PATTERN "*.in" EXCLUDE)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/web/js" DESTINATION share/zunivo/web)

