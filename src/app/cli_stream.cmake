# lirra-cli stream commands: pairing, the backend's operations and the event stream.
target_sources(lirra-cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli_stream.cpp)
target_link_libraries(lirra-cli PRIVATE lirra_stream)
