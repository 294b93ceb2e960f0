# stream_warnings: the warnings every target of the project compiles with. As
# errors only on request (./test.sh and CI ask): a newer compiler's new warning
# must not stop a user's build.
add_library(stream_warnings INTERFACE)
target_compile_options(stream_warnings INTERFACE -Wall -Wextra $<$<BOOL:${STREAM_WERROR}>:-Werror>)
