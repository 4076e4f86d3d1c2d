# Design tables: the store over skin/auto and skin/auto2, and the amount formula evaluator.
# The JSON files are committed output of tools/designtables/gen_tables.py (not run by the build).
set(DT_DIR "${CMAKE_CURRENT_SOURCE_DIR}/designtables")

# The fast reader walks a structural scan. The adapter on simdjson's own first stage uses an
# interface simdjson keeps to itself, written against one version: any other version, or this
# option, gives the adapter on simdjson's public API. Where the first is built, the reader is
# built a second time on the second and its tests run against both.
option(ORVEL_SIMDJSON_PUBLIC_API "Design tables: the fast reader on simdjson's public API only" OFF)
set(DT_SIMDJSON_WRITTEN_FOR "3.0.1")
if(ORVEL_SIMDJSON_PUBLIC_API)
  set(DT_SCAN_INTERNAL OFF)
elseif(NOT simdjson_VERSION VERSION_EQUAL DT_SIMDJSON_WRITTEN_FOR)
  message(STATUS "Design tables: simdjson ${simdjson_VERSION} is not ${DT_SIMDJSON_WRITTEN_FOR}, "
                 "which the internal scan was written for: the fast reader uses the public API")
  set(DT_SCAN_INTERNAL OFF)
else()
  set(DT_SCAN_INTERNAL ON)
endif()

set(DT_READER_SOURCES
  ${DT_DIR}/src/value.cpp
  ${DT_DIR}/src/open.cpp
  ${DT_DIR}/src/reference_reader.cpp
  ${DT_DIR}/src/fast_reader.cpp
  ${DT_DIR}/src/link.cpp
  ${DT_DIR}/src/lookup.cpp)

# The reading of files: values, the two readers, linking, look-ups; `scan` is the adapter.
function(dt_reader_library name scan)
  add_library(${name} STATIC ${DT_READER_SOURCES} ${DT_DIR}/src/${scan}.cpp)
  target_include_directories(${name} PUBLIC ${DT_DIR}/include PRIVATE ${DT_DIR}/src)
  target_link_libraries(${name} PUBLIC fmt::fmt
    PRIVATE nlohmann_json::nlohmann_json simdjson::simdjson base)
endfunction()

if(DT_SCAN_INTERNAL)
  dt_reader_library(designtables_reader scan_simdjson_internal)
  dt_reader_library(designtables_reader_public scan_simdjson_public)
else()
  dt_reader_library(designtables_reader scan_simdjson_public)
endif()

add_library(designtables STATIC
  ${DT_DIR}/src/store.cpp
  ${DT_DIR}/src/formula.cpp
  ${DT_DIR}/src/json.cpp)
target_include_directories(designtables PUBLIC ${DT_DIR}/include PRIVATE ${DT_DIR}/src)
target_link_libraries(designtables PUBLIC designtables_reader fmt::fmt
  nlohmann_json::nlohmann_json PRIVATE base)

orvel_test(designtables_tests
  SOURCES ${DT_DIR}/tests/store_test.cpp ${DT_DIR}/tests/tables_test.cpp
          ${DT_DIR}/tests/formula_test.cpp ${DT_DIR}/tests/reader_test.cpp
  LIBS designtables nlohmann_json::nlohmann_json)
target_include_directories(designtables_tests PRIVATE ${DT_DIR}/src)
target_compile_definitions(designtables_tests PRIVATE
  DT_SCAN_EXPECTED="$<IF:$<BOOL:${DT_SCAN_INTERNAL}>,simdjson internal,simdjson public>")

# The readers' tests again, on the reader built on simdjson's public API.
if(DT_SCAN_INTERNAL)
  add_executable(designtables_public_api_tests ${DT_DIR}/tests/reader_test.cpp)
  target_link_libraries(designtables_public_api_tests PRIVATE designtables_reader_public
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(designtables_public_api_tests PRIVATE ${DT_DIR}/src)
  target_compile_definitions(designtables_public_api_tests PRIVATE
    ORVEL_SKIN_DIR="${ORVEL_SKIN_DIR}" ORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DT_SCAN_EXPECTED="simdjson public")
  gtest_discover_tests(designtables_public_api_tests TEST_PREFIX "simdjson_public_api."
    DISCOVERY_TIMEOUT 60)
endif()

add_test(NAME designtables_cli
  COMMAND ${Python3_EXECUTABLE} ${DT_DIR}/tests/cli_test.py $<TARGET_FILE:orvel>)
add_test(NAME designtables_files_match_generator
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/designtables/gen_tables.py --check
          ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME designtables_table_golden
  COMMAND ${Python3_EXECUTABLE} ${DT_DIR}/tests/table_golden.py $<TARGET_FILE:orvel>)
# GCC's block vectoriser pairs the two words of every value read into one vector register by
# way of the stack, a store-forwarding stall per value that costs the reader a fifth of its time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${DT_DIR}/src/fast_reader.cpp
    PROPERTIES COMPILE_OPTIONS -fno-tree-slp-vectorize)
endif()
# The golden check shows differences against a rendering of the shipped files: it must give
# every kept digest, or what it shows could mislead.
add_test(NAME designtables_table_golden_renderer
  COMMAND ${Python3_EXECUTABLE} ${DT_DIR}/tests/table_golden.py $<TARGET_FILE:orvel> --renderer)
