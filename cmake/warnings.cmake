# Every target of the project compiles with these warnings. As errors only on
# request (./test.sh and CI ask): a newer compiler's new warning must not stop
# a user's build.
add_compile_options(-Wall -Wextra)
if(STREAM_WERROR)
  add_compile_options(-Werror)
endif()
