#include "main.h"
#include "main_window_placement.h"

#include "platform/host_channels.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvo"));
    QApplication::setApplicationName(QStringLiteral("Orvo"));
    QApplication::setQuitOnLastWindowClosed(true);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Orvo"));
    orvo::host::placeMainWindow(window);

    orvo::HostMessenger messenger;
    orvo::PluginRegistry plugins;
    orvo::HostContext context{&window, &messenger, &plugins};

    const int exitCode = orvoAppMain(&context);
    if (exitCode != orvo::kAppContinues)
        return exitCode;

    QObject::connect(&application, &QApplication::aboutToQuit, [&window] { orvo::host::rememberWindowOrigin(window); });
    window.show();
    return QApplication::exec();
}
