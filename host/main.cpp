#include "main.h"
#include "main_window.h"
#include "main_window_placement.h"
#include "process_memory.h"

#include "platform/host_channels.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

// Without a display QApplication aborts, so the data-only start gets a core application and no
// window.
int runDataOnlyStart(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvo"));
    orvo::HostContext context;
    return orvoAppMain(&context);
}

} // namespace

int main(int argc, char *argv[])
{
    orvo::host::restartWithLargePageMemory(argv);
    if (orvo::isDataOnlyStart())
        return runDataOnlyStart(argc, argv);

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvo"));
    QApplication::setApplicationName(QStringLiteral("Orvo"));
    QApplication::setQuitOnLastWindowClosed(true);

    // The messenger outlives the window, whose bridges answer on it.
    orvo::HostMessenger messenger;
    orvo::PluginRegistry plugins;
    orvo::host::MainWindow window;
    orvo::HostContext context{&window, &messenger, &plugins};

    const int exitCode = orvoAppMain(&context);
    if (exitCode != orvo::kAppContinues)
        return exitCode;
    window.setUp(context);

    QObject::connect(&application, &QApplication::aboutToQuit,
                     [&window] { orvo::host::rememberWindowOrigin(window); });
    window.show();
    return QApplication::exec();
}
