# stream_sanitizers: AddressSanitizer and UndefinedBehaviorSanitizer, compiled
# into and linked with every target of the project when STREAM_SANITIZE is on.
add_library(stream_sanitizers INTERFACE)
if(STREAM_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The resumable decode call copies a suspended routine's stack back into place;
  # frames moved to a fake stack would not be there to restore.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND _san -fsanitize-address-use-after-return=never)
  else()
    list(APPEND _san --param=asan-use-after-return=0)
  endif()
  target_compile_options(stream_sanitizers INTERFACE ${_san})
  target_link_options(stream_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# stream_fuzz_coverage: with STREAM_FUZZ, coverage feedback for the fuzzer from
# all code under test. stream_fuzzer: what makes a harness a libFuzzer program.
add_library(stream_fuzz_coverage INTERFACE)
add_library(stream_fuzzer INTERFACE)
if(STREAM_FUZZ)
  target_compile_options(stream_fuzz_coverage INTERFACE -fsanitize=fuzzer-no-link)
  target_compile_options(stream_fuzzer INTERFACE -fsanitize=fuzzer)
  target_link_options(stream_fuzzer INTERFACE -fsanitize=fuzzer)
endif()
