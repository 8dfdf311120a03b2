# Engine contract, per-call engine, synthesis cache and our voxcpm_tts. The engine tests run the
# built voxcpm_tts on the locally generated model, so they depend on the application folder.
set(LIRRA_ENGINE_TEST_DEPS lirra_synthesis lirra_models lirra_store lirra_audio_wav lirra_base)
foreach(test engine_factory_test vox_cpp_engine_test tts_cache_test voxcpm_tts_engine_test)
  lirra_test(${test} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${test}.cpp DEPS ${LIRRA_ENGINE_TEST_DEPS})
  add_dependencies(${test} voxcpm_app)
endforeach()
# The program's own pieces (the GGUF reader) are tested in-process too.
target_link_libraries(voxcpm_tts_engine_test PRIVATE voxcpm_standin)
