# Playing battles to their end, and a whole idle day of the fight cycle.
add_executable(bench_battle_playback ${CMAKE_CURRENT_LIST_DIR}/battle_playback_bench.cpp)
target_link_libraries(bench_battle_playback PRIVATE battle benchmark::benchmark)
