# lirra-cli say: the engine factory, cache and normalisation of the app, plus the audio output
# (cli_audio.cpp, also `devices`).
target_sources(lirra-cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli_audio.cpp)
target_link_libraries(lirra-cli PRIVATE lirra_synthesis lirra_models lirra_audio lirra_audio_wav)
