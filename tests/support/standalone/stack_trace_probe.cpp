// Prints the stack trace of one of its own functions, compiled with the release build's flags.
#include "platform/stack_trace.h"

#include <cstdio>

namespace {

__attribute__((noinline)) int printTrace()
{
    const QByteArray trace = orvo::currentStackTrace().toUtf8();
    std::fputs(trace.constData(), stdout);
    // Keeps the call from becoming a tail call, so that this frame stays on the stack.
    return trace.isEmpty() ? 1 : 0;
}

} // namespace

int main()
{
    return printTrace();
}
