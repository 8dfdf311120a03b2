# lirra-cli library commands: the library stores and the decoding chain.
target_link_libraries(lirra-cli PRIVATE lirra_library lirra_audio lirra_audio_wav)
