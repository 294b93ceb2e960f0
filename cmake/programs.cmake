# stream_program(NAME <target> SOURCES ...) registers a program for the tests,
# and puts every program into one bin/ folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
function(stream_program target)
  set_property(GLOBAL APPEND PROPERTY STREAM_PROGRAM_TARGETS ${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
