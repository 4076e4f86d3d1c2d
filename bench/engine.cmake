# Advancing the virtual clock under the battle screen's typical load.
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(bench_engine PRIVATE engine benchmark::benchmark)
