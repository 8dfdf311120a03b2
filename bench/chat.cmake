# Chat cleaning: what it adds to every live chat line, against the blocklist check in one run.
add_executable(chat_cleaning_bench ${CMAKE_CURRENT_SOURCE_DIR}/chat_cleaning_bench.cpp)
target_include_directories(chat_cleaning_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(chat_cleaning_bench PRIVATE lirra_stream lirra_library benchmark::benchmark)
