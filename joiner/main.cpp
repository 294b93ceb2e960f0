/*
 * Runs the join and returns its exit code.
 */
#include "joiner.h"
#include "std_streams.h"

int main(int argc, char** argv) {
  // Called before joiner_main opens any file.
  guard_std_streams();
  return joiner_main(argc, argv);
}
