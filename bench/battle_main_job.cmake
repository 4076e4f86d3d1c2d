# A virtual hour of `orvel battle`'s main job, report printing included.
if(TARGET orvel_battle)
  add_executable(bench_battle_main_job ${CMAKE_CURRENT_LIST_DIR}/battle_main_job_bench.cpp)
  target_link_libraries(bench_battle_main_job PRIVATE orvel_battle benchmark::benchmark)
endif()
