# Engine contract, per-call engine, synthesis cache and our voxcpm_tts. The engine tests run the
# built voxcpm_tts on the locally generated model, so they depend on the application folder.
set(LIRRA_ENGINE_TEST_DEPS lirra_synthesis lirra_models lirra_store lirra_audio_wav lirra_base)
foreach(test engine_factory_test vox_cpp_engine_test tts_cache_test voxcpm_tts_engine_test)
  lirra_test(${test} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${test}.cpp DEPS ${LIRRA_ENGINE_TEST_DEPS})
  add_dependencies(${test} voxcpm_app)
endforeach()
# The program's own pieces (the GGUF reader) are tested in-process too.
target_link_libraries(voxcpm_tts_engine_test PRIVATE voxcpm_standin)
# The resident server engine against the built voxcpm-server.
lirra_test(vox_server_engine_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vox_server_engine_test.cpp
  DEPS ${LIRRA_ENGINE_TEST_DEPS} lirra_library voxcpm_standin)
add_dependencies(vox_server_engine_test voxcpm_app whisper_app)
# A host application for the process-hygiene test, killed outright by it.
add_executable(vox_server_host ${CMAKE_CURRENT_SOURCE_DIR}/server_host_main.cpp)
target_include_directories(vox_server_host PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vox_server_host PRIVATE lirra_synthesis lirra_library)
target_compile_definitions(vox_server_host PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
lirra_test(vox_server_hygiene_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vox_server_hygiene_test.cpp
  DEPS lirra_base)
add_dependencies(vox_server_hygiene_test vox_server_host voxcpm_app)
