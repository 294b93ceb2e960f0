#include "joiner.h"

int main(int argc, char** argv) { return joiner_main(argc, argv); }
