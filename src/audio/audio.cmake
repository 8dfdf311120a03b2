# Decoding and playback. Each system gets its own player unit, system decoder, loader of the
# FFmpeg libraries and output backend.
set(LIRRA_AUDIO_SOURCES decode.cpp decode_sndfile.cpp decode_ffmpeg.cpp ffmpeg_api.cpp
                        input_file.cpp mf_pcm.cpp playback.cpp clip_feed.cpp sound_output.cpp)
set(LIRRA_AUDIO_SYSTEM_LIBS)
if(WIN32)
  list(APPEND LIRRA_AUDIO_SOURCES decode_win.cpp ffmpeg_loader_win.cpp playback_win.cpp
       output_backend_qt.cpp output_backend_win.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS mfplat mfreadwrite mfuuid ole32 winmm Qt6::Multimedia)
elseif(APPLE)
  list(APPEND LIRRA_AUDIO_SOURCES decode_system_none.cpp ffmpeg_loader_posix.cpp
       ffmpeg_loader_mac.cpp player_process.cpp playback_mac.cpp output_backend_qt.cpp
       output_backend_mac.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS ${CMAKE_DL_LIBS} Qt6::Multimedia)
else()
  # libpulse is opened on first use (pulse_api.cpp), like FFmpeg: its headers only.
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  list(APPEND LIRRA_AUDIO_SOURCES decode_system_none.cpp ffmpeg_loader_posix.cpp
       ffmpeg_loader_linux.cpp player_process.cpp playback_linux.cpp pulse_api.cpp
       output_backend_linux.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS ${CMAKE_DL_LIBS})
endif()
if(WIN32 OR APPLE)
  find_package(Qt6 REQUIRED COMPONENTS Multimedia)
endif()
list(TRANSFORM LIRRA_AUDIO_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

lirra_library(lirra_audio
  SOURCES ${LIRRA_AUDIO_SOURCES}
  DEPS lirra_audio_wav lirra_store PkgConfig::SNDFILE ${LIRRA_AUDIO_SYSTEM_LIBS})
# FFmpeg's headers only: its libraries are opened on first use (ffmpeg_api.cpp), so that
# starting a program does not pay for loading them and the codec libraries they pull in.
target_include_directories(lirra_audio SYSTEM PRIVATE
  $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(lirra_audio PRIVATE
  $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_COMPILE_OPTIONS>)
if(NOT WIN32 AND NOT APPLE)
  target_include_directories(lirra_audio SYSTEM PRIVATE
    $<TARGET_PROPERTY:PkgConfig::PULSE,INTERFACE_INCLUDE_DIRECTORIES>)
  # The Qt Multimedia backend of Windows and macOS, built here too: the latency bench and a test
  # run it against the same sound server as the libpulse one.
  find_package(Qt6 REQUIRED COMPONENTS Multimedia)
  lirra_library(lirra_audio_qt
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output_backend_qt.cpp
    DEPS lirra_audio Qt6::Multimedia)
endif()
