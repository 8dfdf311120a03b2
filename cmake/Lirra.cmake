# Xlib's headers define macros (None, Bool, Status, Unsorted, ...) that break Qt's and other
# headers included after them, so in a unity build a source that includes them (directly or
# through the tests' X session helpers) is compiled on its own.
function(lirra_keep_x11_sources_apart)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} x11_includes
         REGEX "#include [<\"](X11/|e2e/x11_session\\.h|x11_session\\.h|stream_app_env\\.h)")
    if(x11_includes)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# lirra_library(NAME SOURCES ... [DEPS ...]): one static library per module.
function(lirra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  lirra_keep_x11_sources_apart(${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# lirra_test(NAME SOURCES ... [DEPS ...]): a GoogleTest program whose cases CTest lists one by one.
function(lirra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  lirra_keep_x11_sources_apart(${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LIRRA_APP_DIR="${LIRRA_APP_DIR}"
    LIRRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LIRRA_TEST_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      # No sound server but the ones tests start themselves (PulseServer): nothing reaches a
      # system or user instance, nothing plays on the machine's speakers.
      "LIRRA_DISCOVERY_BROADCAST=127.255.255.255;QT_QPA_PLATFORM=offscreen;PULSE_SERVER=unix:/nonexistent/lirra-tests-start-their-own")
endfunction()
