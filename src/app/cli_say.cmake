# lirra-cli say: the engine factory, cache and normalisation of the app, plus playback.
target_link_libraries(lirra-cli PRIVATE lirra_synthesis lirra_models lirra_audio lirra_audio_wav)
