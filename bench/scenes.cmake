# create of each scene module, per node, beside allocating as many bare nodes.
if(TARGET scenes)
  add_executable(bench_scenes ${CMAKE_CURRENT_LIST_DIR}/scenes_bench.cpp)
  target_link_libraries(bench_scenes PRIVATE scenes benchmark::benchmark)
endif()
