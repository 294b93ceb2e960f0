# The resumable decode call against a scripted stand-in decoder, so that the
# call's protocol is tested apart from the real decoder.
set(_dec ${PROJECT_SOURCE_DIR}/decoder/src)
add_executable(test_coro
  ${CMAKE_CURRENT_LIST_DIR}/test_coro.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_decoder.cpp
  ${_dec}/coro.cpp ${_dec}/decode_task.cpp ${_dec}/arena.cpp
  ${_dec}/platform/context_copy.cpp ${_dec}/platform/context_x86_64_sysv.cpp
  ${_dec}/platform/context_x86_64_win64.cpp)
target_include_directories(test_coro PRIVATE ${PROJECT_SOURCE_DIR}/decoder/include ${_dec}
  ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_coro PRIVATE stream_common)
target_link_libraries(test_coro PRIVATE GTest::gtest_main Threads::Threads)
add_test(NAME test_coro COMMAND test_coro)
