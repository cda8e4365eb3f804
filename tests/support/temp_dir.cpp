/*
 * Gives a test its own directory tree, points the app's directories at it, and reads and writes
 * whole files. The root is set through a static call and cleared by the destructor, so two scopes
 * must not overlap: the first to end would clear it for both.
 */
#include "support/temp_dir.h"

#include "platform/directories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace orvo::test {

ScopedAppDirectories::ScopedAppDirectories()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary directory");
    for (const char *sub : {"data", "cache", "tmp"})
        QDir(m_dir.path()).mkpath(QLatin1String(sub));
    Directories::setRootForTesting(m_dir.path());
}

ScopedAppDirectories::~ScopedAppDirectories()
{
    Directories::setRootForTesting(QString());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

// A file that cannot be opened reads as empty, whereas writeFile throws.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace orvo::test
