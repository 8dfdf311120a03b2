# The application object: owns the engine, the speech queue and every long-lived service.
lirra_library(lirra_core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_speech.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_engine.cpp
  DEPS lirra_pipeline lirra_device lirra_updates lirra_synthesis lirra_models lirra_library
       lirra_audio lirra_store lirra_base)
