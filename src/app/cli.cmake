# lirra-cli: the scripting front end. cli_say.cpp holds "say"; cli_library.cpp the library commands.
add_executable(lirra-cli cli_main.cpp cli_say.cpp cli_library.cpp)
target_include_directories(lirra-cli PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lirra-cli PRIVATE lirra_store)
set_target_properties(lirra-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LIRRA_APP_DIR})
include(${CMAKE_CURRENT_SOURCE_DIR}/cli_say.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/cli_library.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/cli_stream.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/cli_lan.cmake)
