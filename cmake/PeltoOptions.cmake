# Compile options shared by every target of the project.
add_library(pelto_options INTERFACE)
target_compile_options(pelto_options INTERFACE -Wall -Wextra -Wshadow -Wold-style-cast -Wcast-qual
  -Wnon-virtual-dtor)
if(PELTO_WERROR)
  target_compile_options(pelto_options INTERFACE -Werror)
endif()
if(PELTO_TSAN)
  target_compile_options(pelto_options INTERFACE -fsanitize=thread -g -O1)
  target_link_options(pelto_options INTERFACE -fsanitize=thread)
endif()
if(PELTO_FUZZ)
  # Every library is instrumented for the fuzzer and checked by the sanitizers; the fuzz targets
  # add the libFuzzer driver (fuzz/CMakeLists.txt).
  target_compile_options(pelto_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(pelto_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(pelto_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_BEFORE=0x060400
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH)
# The version lives in one generated header (PeltoVersion.h), not in the compile flags of every file.
configure_file(${PROJECT_SOURCE_DIR}/cmake/PeltoVersion.h.in ${PROJECT_BINARY_DIR}/generated/PeltoVersion.h @ONLY)
target_include_directories(pelto_options INTERFACE ${PROJECT_BINARY_DIR}/generated)

# Adds a GoogleTest executable and registers its cases with CTest.
function(pelto_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main pelto_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
