# Reading outside input: generated battle scripts and client tables of 1, 4 and 16 MB through
# the program's readers, beside the JSON library's own parse of the same text.
if(TARGET orvel_battle)
  add_executable(bench_input ${CMAKE_CURRENT_LIST_DIR}/input_bench.cpp)
  target_link_libraries(bench_input PRIVATE orvel_battle client benchmark::benchmark)
endif()
