#pragma once

#include "process_memory.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QtGlobal>

namespace orvo::bench {

// Runs the benchmarks registered, as chosen on the command line.
inline int runRegisteredBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The benchmarks' main without an application object, for benchmarks of plain data.
inline int runPlainBenchmarks(int argc, char **argv)
{
    // The memory the program gets, as its own main() arranges it.
    orvo::host::restartWithLargePageMemory(argv);
    return runRegisteredBenchmarks(argc, argv);
}

// The benchmarks' main: runs every registered benchmark inside a Qt application object of type
// `Application` (QCoreApplication, or QApplication where views are measured; offscreen unless a
// platform is chosen).
//   int main(int argc, char **argv) { return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv); }
template <typename Application> int runBenchmarks(int argc, char **argv)
{
    // The memory the program gets, as its own main() arranges it.
    orvo::host::restartWithLargePageMemory(argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv);
    return runRegisteredBenchmarks(argc, argv);
}

} // namespace orvo::bench
