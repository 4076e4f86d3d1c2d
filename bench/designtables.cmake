# Opening design-table files and finding rows, each beside a baseline in the same program.
add_executable(bench_designtables ${CMAKE_CURRENT_LIST_DIR}/designtables_bench.cpp)
target_link_libraries(bench_designtables PRIVATE designtables nlohmann_json::nlohmann_json
  simdjson::simdjson benchmark::benchmark)
target_compile_definitions(bench_designtables PRIVATE ORVEL_SKIN_DIR="${ORVEL_SKIN_DIR}")
