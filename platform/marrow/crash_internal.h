// Crash-filter helpers shared inside the base library (not exported).
#ifndef MARROW_CRASH_INTERNAL_H_
#define MARROW_CRASH_INTERNAL_H_

namespace marrow {

// Gives the calling thread an alternate signal stack (unless it has one), so that the crash
// filter can still run there after a stack overflow. Released when the thread ends. Threads
// of our own (the task pool's workers) call it when they start.
void EnsureAlternateSignalStack();

}  // namespace marrow

#endif  // MARROW_CRASH_INTERNAL_H_
