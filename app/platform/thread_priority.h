#pragma once

namespace orvo {

// Lowers the calling thread's share of the CPU (its nice value, by `steps`, at most to 19), for
// background work that shares the cores with the UI thread: rendering a document, receiving a
// download. When the UI thread wakes it then gets the CPU from such a thread at once, instead of
// waiting for its slice to end; with the CPU otherwise idle the thread runs as fast as before.
// Only this thread changes (and the threads it starts later). A refusal is logged once.
void lowerThisThreadsPriority(int steps = 10);

} // namespace orvo
