#include "main.h"
#include "main_window.h"
#include "main_window_placement.h"
#include "process_memory.h"
#include "updater/program_swap.h"

#include "platform/host_channels.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <unistd.h>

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

// Starts the program again in this process's place, with the same arguments.
void startAgain(const QString &programPath, char *argv[])
{
    const QByteArray path = QFile::encodeName(programPath);
    ::execv(path.constData(), argv);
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
    const QString programDirectory = QCoreApplication::applicationDirPath();
    // An update that started once without reaching its window goes back to the version before.
    if (orvo::host::updater::rollBackUnprovenUpdate(programDirectory))
        startAgain(QCoreApplication::applicationFilePath(), argv);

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
    QTimer::singleShot(0, &window, [programDirectory] {
        orvo::host::updater::markWindowShown(programDirectory);
    });
    const int result = QApplication::exec();
    if (const std::optional<QString> restart = orvo::host::updater::takeRequestedRestart())
        startAgain(*restart, argv);
    return result;
}
