#include "main.h"

#include "services/store/data_directory.h"
#include "ui/root_view.h"

#include <QCoro/QCoroTask>

#include <QMainWindow>

#include <cstdio>

namespace {

QCoro::Task<> createDataDirectory() { co_await orvo::initializeOrvoDataDirectory(); }

void writeLineToStandardError(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

extern "C" int orvoAppMain(orvo::HostContext *host)
{
    // Only the exact value "1" selects the data-only start.
    if (qgetenv("ORVO_INITIALIZE_DATA_ONLY") == "1")
        return QCoro::waitFor(orvo::initializeOrvoDataDirectoryAndExit(createDataDirectory, writeLineToStandardError));

    if (host && host->window)
        host->window->setCentralWidget(orvo::OrvoApplication::build());
    return orvo::kAppContinues;
}
