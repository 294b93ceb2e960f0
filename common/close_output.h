#pragma once
// Closing an output so that no failed write goes unseen.
#include <cstdio>

// Flushes, checks the stream's error flag, then closes. False when any write to
// the file failed, the last flush included; errno then tells why. The flush is
// checked on its own because a run-time may return 0 from fclose after its own
// final flush failed.
bool close_output(std::FILE* f);
