# The scanner's tests: its screen and arguments, the driver run with a stand-in
# decode routine that follows scripts embedded in made-up streams, and its outputs
# compared with those of a plain reference scanner kept here.
add_executable(scanner_standin ${CMAKE_CURRENT_LIST_DIR}/standin_main.cpp ${CMAKE_CURRENT_LIST_DIR}/standin_task.cpp)
target_link_libraries(scanner_standin PRIVATE stream_scanner)
target_include_directories(scanner_standin PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_executable(scanner_limited ${CMAKE_CURRENT_LIST_DIR}/limited_main.cpp)
target_link_libraries(scanner_limited PRIVATE stream_scanner)

foreach(t test_entropy_screen test_scan_input test_scanner_args test_scanner_driver test_scanner_reference)
  stream_test(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS stream_scanner stream_test_support)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
foreach(t test_scanner_driver test_scanner_reference)
  add_dependencies(${t} scanner_standin)
  target_compile_definitions(${t} PRIVATE SCANNER_STANDIN="scanner_standin")
endforeach()
add_dependencies(test_scanner_reference scanner_limited)
target_compile_definitions(test_scanner_reference PRIVATE SCANNER_LIMITED="scanner_limited")
target_sources(test_entropy_screen PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reference_scan.cpp)
target_sources(test_scanner_reference PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reference_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_task.cpp)
