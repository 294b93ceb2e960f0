#pragma once
// The debugger hooks of the decoder's diagnostics. Where the platform has no
// debugger interface they do nothing; the diagnostic line itself always goes to
// standard output from the caller.

// Sends a line to an attached debugger's output window.
void debugger_output(const char* text);
// True when a debugger is attached to the process.
bool debugger_present();
// Stops in the attached debugger.
void debugger_break();
