// The memory allocator of the host program and of the benchmarks: jemalloc, with its settings
// compiled in, since they are read once when the process starts.
//
// Memory that a process takes from the system for the first time costs a page fault per 4 KiB page
// touched, and on a virtual machine that fault is slow (several microseconds, as the host backs the
// page too). Opening a large account builds a hundred megabytes of records on a worker thread; with
// small pages the faulting, not the reading, set the time of the sign-in. So every region the
// allocator maps is advised for transparent huge pages (one fault per 2 MiB), in every thread's
// arena alike: glibc's malloc advises only its main heap, and only when told so in the environment
// before the process starts, which would take a second start of the program.
//
// Freed memory goes back to the system a second after it is let go (instead of jemalloc's ten), so
// that the records of a closed account do not outstay it; the large texts that every change writes
// are reused by the account file encoder itself. Giving memory back is the work of one background
// thread of the allocator: otherwise it runs inside whichever malloc or free comes due, often on the
// UI thread, whose time per message change it doubled.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
const char *malloc_conf = "thp:always,metadata_thp:auto,dirty_decay_ms:1000,"
                          "background_thread:true,max_background_threads:1";
}
