#include "platform/debugger.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void debugger_output(const char* text) { OutputDebugStringA(text); }
bool debugger_present() { return IsDebuggerPresent() != 0; }
void debugger_break() { DebugBreak(); }

#else
// No debugger channel here: a trap without a debugger would kill the process,
// so a diagnostic never traps.
void debugger_output(const char*) {}
bool debugger_present() { return false; }
void debugger_break() {}
#endif
