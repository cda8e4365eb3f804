// Runs the fake control plane on 127.0.0.1 until it is killed, so the client can be tried without
// a real server:
//   orvo_demo_control_plane [--port N] [--ca-out FILE] [--url-out FILE] [--data FILE]
//                           [--update-feed-key PEM --update-archive-key PEM --install-dir DIR]
// The demo account, its history and its scripted answers come from the data file (by default the
// demo_account.json beside these sources).
// It prints ORVO_DEMO_URL=<base URL> (and ORVO_DEMO_CA=<file> with --ca-out) on standard output;
// the client trusts the server when given that CA file's contents as its extra trusted authority.

#include "demo_routes.h"

#include "support/fake_control_plane.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>
#include <exception>

namespace {

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void printLine(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Nova's computer draws its desktop's text, which takes a GUI application; it never shows a
    // window, so it needs no display of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("orvo_demo_control_plane"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A scripted Orvo control plane on 127.0.0.1 for trying the client."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption caOption(
        QStringLiteral("ca-out"), QStringLiteral("Write the server's CA certificate (PEM) here."),
        QStringLiteral("file"));
    const QCommandLineOption urlOption(QStringLiteral("url-out"),
                                       QStringLiteral("Write the base URL here."),
                                       QStringLiteral("file"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Read the demo account from this data file."),
        QStringLiteral("file"), orvo::test::DemoService::defaultDataFile());
    const QCommandLineOption feedKeyOption(
        QStringLiteral("update-feed-key"),
        QStringLiteral("Sign the update feed with this Ed25519 private key (PEM)."),
        QStringLiteral("file"));
    const QCommandLineOption archiveKeyOption(
        QStringLiteral("update-archive-key"),
        QStringLiteral("Sign the update archives with this Ed25519 private key (PEM)."),
        QStringLiteral("file"));
    const QCommandLineOption installOption(
        QStringLiteral("install-dir"),
        QStringLiteral("Offer the next release of the Orvo installed in this directory."),
        QStringLiteral("directory"));
    parser.addOptions({portOption, caOption, urlOption, dataOption, feedKeyOption, archiveKeyOption,
                       installOption});
    parser.process(application);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "orvo_demo_control_plane: --port takes a number from 0 to 65535\n");
        return 2;
    }

    orvo::test::FakeControlPlane server(static_cast<quint16>(port));
    // Run by hand there is no test to fail: what the demo does not know is simply not found.
    server.answerUnscripted();
    if (!server.isListening())
        return 1;
    try {
        orvo::test::DemoRoutesOptions options;
        options.dataFile = parser.value(dataOption);
        if (parser.isSet(feedKeyOption) && parser.isSet(archiveKeyOption) &&
            parser.isSet(installOption))
            options.updates = orvo::test::DemoUpdateOptions{parser.value(feedKeyOption),
                                                            parser.value(archiveKeyOption),
                                                            parser.value(installOption),
                                                            {}};
        orvo::test::installDemoRoutes(server, options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "orvo_demo_control_plane: %s\n", error.what());
        return 1;
    }
    QObject::connect(&server, &orvo::test::FakeControlPlane::requestReceived, [&server] {
        const orvo::test::RecordedRequest request = server.requests().constLast();
        std::fprintf(stderr, "%s %s\n", request.method.constData(), request.path.constData());
        server.clearRequests(); // a long session should not keep every request
    });

    if (parser.isSet(caOption)) {
        const QString path = parser.value(caOption);
        if (!writeWhole(path, server.caPem())) {
            std::fprintf(stderr, "orvo_demo_control_plane: cannot write %s\n", qPrintable(path));
            return 1;
        }
        printLine("ORVO_DEMO_CA=" + QFileInfo(path).absoluteFilePath().toUtf8());
    }
    if (parser.isSet(urlOption)) {
        const QString path = parser.value(urlOption);
        if (!writeWhole(path, server.baseUrl().toUtf8())) {
            std::fprintf(stderr, "orvo_demo_control_plane: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    printLine("ORVO_DEMO_URL=" + server.baseUrl().toUtf8());
    return QGuiApplication::exec();
}
