# Building the state tree and the request tree, beside allocating as many empty records.
if(TARGET orvel_data)
  add_executable(bench_datamodel ${CMAKE_CURRENT_SOURCE_DIR}/datamodel_bench.cpp)
  target_link_libraries(bench_datamodel PRIVATE orvel_data benchmark::benchmark)
endif()
