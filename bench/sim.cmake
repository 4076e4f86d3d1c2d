# Answers of the simulated game server, normal and hostile.
if(TARGET sim)
  add_executable(bench_sim ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cpp)
  target_link_libraries(bench_sim PRIVATE sim benchmark::benchmark)
endif()
