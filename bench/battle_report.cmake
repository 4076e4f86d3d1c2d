# Writing the battle report for a long idle day.
add_executable(bench_battle_report ${CMAKE_CURRENT_LIST_DIR}/battle_report_bench.cpp)
target_link_libraries(bench_battle_report PRIVATE battle benchmark::benchmark)
