# The resumable decode call against a scripted stand-in decoder, so that the
# call's protocol is tested apart from the real decoder: the coroutine layer's
# library links here without the decoder core.
stream_test(test_coro ${CMAKE_CURRENT_LIST_DIR}/test_coro.cpp ${CMAKE_CURRENT_LIST_DIR}/scripted_decoder.cpp
  LIBS lzd_coro)
target_include_directories(test_coro PRIVATE ${CMAKE_CURRENT_LIST_DIR})
