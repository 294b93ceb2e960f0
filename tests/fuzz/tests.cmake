# Fuzz harnesses. Every harness is also built as a replayer of its kept inputs
# (tests/fuzz/corpus/<harness>/), which runs in every build as an ordinary test;
# with STREAM_FUZZ=ON (clang) each is built as a libFuzzer target too.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(FUZZ_HARNESSES fuzz_decode fuzz_scan fuzz_join fuzz_direct fuzz_round_trip)

foreach(h ${FUZZ_HARNESSES})
  add_executable(${h}_replay ${_fuzz_dir}/${h}.cpp ${_fuzz_dir}/replay_main.cpp)
  target_link_libraries(${h}_replay PRIVATE stream_test_support)
  add_test(NAME ${h}_replay COMMAND ${h}_replay ${_fuzz_dir}/corpus/${h})
  if(STREAM_FUZZ)
    add_executable(${h} ${_fuzz_dir}/${h}.cpp)
    target_link_libraries(${h} PRIVATE stream_test_support)
    target_compile_options(${h} PRIVATE -fsanitize=fuzzer)
    target_link_options(${h} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
target_link_libraries(fuzz_join_replay PRIVATE stream_joiner)
if(STREAM_FUZZ)
  target_link_libraries(fuzz_join PRIVATE stream_joiner)
  # Seeds: valid streams of several kinds, so the fuzzer starts inside the format.
  add_executable(fuzz_seeds ${_fuzz_dir}/fuzz_seeds.cpp)
  target_link_libraries(fuzz_seeds PRIVATE stream_test_support)
endif()
