#pragma once

// The generated decks of the slide benchmarks: written once by
// tests/support/make_slide_fixtures.py into the temporary directory, unless an environment
// variable names a file to use.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdlib>

namespace orvo::bench {

// `writerFlag` is the script's flag for the deck ("--bench", "--render"); ORVO_SOURCE_DIR is
// the checkout.
inline QString slideBenchDeckPath(const char *environment, const char *writerFlag,
                                  const char *fileName)
{
    if (const char *path = std::getenv(environment))
        return QString::fromLocal8Bit(path);
    const QString path = QDir::tempPath() + u'/' + QString::fromLatin1(fileName);
    if (!QFile::exists(path))
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(ORVO_SOURCE_DIR "/tests/support/make_slide_fixtures.py"),
                           QString::fromLatin1(writerFlag), path});
    return path;
}

inline QByteArray slideBenchDeckBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace orvo::bench
