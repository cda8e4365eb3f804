#pragma once

namespace orvo::host {

// Starts the program once more, in place, with glibc's malloc told to ask for transparent huge
// pages and to keep one arena, unless this start is already that second one. Call it first thing
// in main(), before any thread exists; `argv` is main's.
//
// Memory that a process takes from the system for the first time costs a page fault per 4 KiB page
// touched, and on a virtual machine that fault is slow (several microseconds, as the host backs the
// page too). Opening a large account builds a hundred megabytes of records on a worker thread; with
// small pages the faulting, not the reading, set the time of the sign-in. glibc advises huge pages
// only for its main heap and its large blocks, and only when the environment says so before the
// process starts; one arena keeps the workers' records on that heap as well.
//
// The program's own environment is given back before this returns, so that no process it starts
// inherits the settings. When the second start cannot be made, the program runs on as it is.
void restartWithLargePageMemory(char **argv);

// Replaces this process with `program`, started with those settings, so that its
// restartWithLargePageMemory returns at once: the launcher's way, which spares the program a
// second start of its own. Returns only when `program` cannot be started.
void startWithLargePageMemory(const char *program, char **argv);

} // namespace orvo::host
