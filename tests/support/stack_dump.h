// The stacks of every thread, for a program that is about to end itself
// because something hung.
#pragma once

namespace stackdump {

// Under Wine, runs its debugger's "bt all" (every thread of every process
// of the prefix) with this process's standard output and error, and waits
// for it up to timeoutMs. Elsewhere, or when the debugger cannot be
// started, it does nothing. Returns whether the stacks were written.
bool PrintAllStacks(unsigned long timeoutMs = 60000);

}  // namespace stackdump
