#pragma once

namespace orvo::host {

// Starts the program once more, in place, with glibc's malloc told to ask for transparent huge
// pages, unless this start is already that second one. Call it first thing in main(), before any
// thread exists; `argv` is main's.
//
// Memory that a process takes from the system for the first time costs a page fault per 4 KiB page
// touched, and on a virtual machine that fault is slow (several microseconds, as the host backs the
// page too). glibc advises huge pages only for its main heap and its large blocks, and only when
// the environment says so before the process starts. The memory freed keeps being the program's,
// up to 64 MiB at the heap's top, so that a window or a picture made later reuses pages already
// touched instead of faulting in new ones.
//
// The threads keep glibc's arena per thread. One arena for all would put the workers' records on
// the huge-page heap too (a large account's first read on a worker faults a fifth as often), but
// then every allocation of the UI thread takes the lock that the workers hold: with the video
// decoder or the PDF engine holding it while off its CPU, the UI thread stalled for up to 14 ms.
//
// The program's own environment is given back before this returns, so that no process it starts
// inherits the settings. When the second start cannot be made, the program runs on as it is.
void restartWithLargePageMemory(char **argv);

// Replaces this process with `program`, started with those settings, so that its
// restartWithLargePageMemory returns at once: the launcher's way, which spares the program a
// second start of its own. Returns only when `program` cannot be started.
void startWithLargePageMemory(const char *program, char **argv);

} // namespace orvo::host
