# lirra-cli host, hosts and say --remote: the LAN synthesis host and discovery.
target_sources(lirra-cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli_lan.cpp)
target_link_libraries(lirra-cli PRIVATE lirra_lan)
