# Design tables: the store over skin/auto and skin/auto2, and the amount formula evaluator.
# The JSON files are committed output of tools/designtables/gen_tables.py (not run by the build).
set(DT_DIR "${CMAKE_CURRENT_SOURCE_DIR}/designtables")
add_library(designtables STATIC
  ${DT_DIR}/src/file.cpp
  ${DT_DIR}/src/store.cpp
  ${DT_DIR}/src/formula.cpp
  ${DT_DIR}/src/json.cpp)
target_include_directories(designtables PUBLIC ${DT_DIR}/include)
target_link_libraries(designtables PUBLIC fmt::fmt nlohmann_json::nlohmann_json
  PRIVATE base simdjson::simdjson)

orvel_test(designtables_tests
  SOURCES ${DT_DIR}/tests/store_test.cpp ${DT_DIR}/tests/tables_test.cpp
          ${DT_DIR}/tests/formula_test.cpp ${DT_DIR}/tests/reader_test.cpp
  LIBS designtables nlohmann_json::nlohmann_json)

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
  set_source_files_properties(${DT_DIR}/src/file.cpp
    PROPERTIES COMPILE_OPTIONS -fno-tree-slp-vectorize)
endif()
