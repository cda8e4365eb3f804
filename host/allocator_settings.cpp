// The memory allocator of the host program and of the benchmarks: jemalloc, with its settings
// compiled in, since they are read once when the process starts.
//
// Memory that a process takes from the system for the first time costs a page fault per 4 KiB page
// touched, and on a virtual machine that fault is slow (several microseconds, as the host backs the
// page too). Opening a large account builds a hundred megabytes of records on a worker thread, and
// every change writes a new text of the account file; with small pages that faulting, not the
// work, set the time. So every region the allocator maps is advised for transparent huge pages
// (one fault per 2 MiB), in every thread's arena alike; glibc's malloc advises only its main heap,
// and only when told so in the environment before the process starts.
//
// Large blocks (the account texts of tens of megabytes) stay in their thread's arena when freed
// and are purged only after the decay time, so the next text of the same size reuses pages that
// are already there instead of faulting new ones in.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
const char *malloc_conf = "thp:always,metadata_thp:always,oversize_threshold:0";
}
