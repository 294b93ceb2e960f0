# Fuzz harnesses. Every harness is also built as a replayer of its kept inputs
# (tests/fuzz/corpus/<harness>/), which runs in every build as an ordinary test;
# with STREAM_FUZZ=ON (clang) each is built as a libFuzzer target too.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
if(STREAM_JOINER_ONLY)
  set(FUZZ_HARNESSES fuzz_join)
else()
  set(FUZZ_HARNESSES fuzz_decode fuzz_scan fuzz_join fuzz_direct fuzz_round_trip fuzz_fast_careful)
endif()
# The joiner's harness needs only the joiner and the file helpers.
set(_fuzz_join_libs stream_test_files stream_joiner)

foreach(h ${FUZZ_HARNESSES})
  if(DEFINED _${h}_libs)
    set(_libs ${_${h}_libs})
  else()
    set(_libs stream_test_support)
  endif()
  add_executable(${h}_replay ${_fuzz_dir}/${h}.cpp ${_fuzz_dir}/replay_main.cpp)
  target_link_libraries(${h}_replay PRIVATE ${_libs})
  add_test(NAME ${h}_replay COMMAND ${h}_replay ${_fuzz_dir}/corpus/${h})
  stream_judge_by_output(${h}_replay "[0-9]+ inputs replayed")
  if(STREAM_FUZZ)
    add_executable(${h} ${_fuzz_dir}/${h}.cpp)
    target_link_libraries(${h} PRIVATE ${_libs} stream_fuzzer)
  endif()
endforeach()
# A replay of a corpus folder that is missing or holds no input fails.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/empty_corpus)
add_test(NAME fuzz_replay_of_no_corpus COMMAND fuzz_join_replay ${_fuzz_dir}/corpus/missing)
add_test(NAME fuzz_replay_of_an_empty_corpus COMMAND fuzz_join_replay ${CMAKE_CURRENT_BINARY_DIR}/empty_corpus)
set_tests_properties(fuzz_replay_of_no_corpus fuzz_replay_of_an_empty_corpus PROPERTIES WILL_FAIL TRUE)
if(STREAM_FUZZ)
  # The harnesses for tests/fuzz/run.sh, so that the list is kept here alone.
  string(REPLACE ";" "\n" _list "${FUZZ_HARNESSES}")
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-harnesses.txt "${_list}\n")
  # Seeds: valid streams of several kinds, so the fuzzer starts inside the format.
  add_executable(fuzz_seeds ${_fuzz_dir}/fuzz_seeds.cpp)
  target_link_libraries(fuzz_seeds PRIVATE stream_test_support)
endif()
