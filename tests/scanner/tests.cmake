# The scanner's tests: its screen and arguments, and the driver run with a
# stand-in decode routine that follows scripts embedded in made-up streams.
add_executable(scanner_standin ${CMAKE_CURRENT_LIST_DIR}/standin_main.cpp)
target_link_libraries(scanner_standin PRIVATE stream_scanner)
target_include_directories(scanner_standin PRIVATE ${CMAKE_CURRENT_LIST_DIR})

foreach(t test_entropy_screen test_scanner_args test_scanner_driver)
  stream_test(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS stream_scanner stream_test_support)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
add_dependencies(test_scanner_driver scanner_standin)
target_compile_definitions(test_scanner_driver PRIVATE SCANNER_STANDIN="scanner_standin")
