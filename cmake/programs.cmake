# stream_program(<target>) registers a program for the tests, puts every program
# into one bin/ folder and installs it into the install prefix's bin/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
function(stream_program target)
  set_property(GLOBAL APPEND PROPERTY STREAM_PROGRAM_TARGETS ${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
