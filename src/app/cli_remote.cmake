# lirra-cli remote: drives the running window through its automation API.
target_sources(lirra-cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli_remote.cpp)
target_link_libraries(lirra-cli PRIVATE lirra_automation lirra_net)
