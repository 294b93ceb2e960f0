if(STREAM_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The resumable decode call copies a suspended routine's stack back into place;
  # frames moved to a fake stack would not be there to restore.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND _san -fsanitize-address-use-after-return=never)
  else()
    list(APPEND _san --param=asan-use-after-return=0)
  endif()
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()

if(STREAM_FUZZ)
  # Coverage feedback for the fuzzer from all code under test.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
