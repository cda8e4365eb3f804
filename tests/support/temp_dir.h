#pragma once

#include <QString>
#include <QTemporaryDir>

namespace orvo::test {

// A real temporary directory for one test, with the app's directories pointed into it while it
// lives ("data", "cache" and "tmp" below it).
class ScopedAppDirectories {
public:
    ScopedAppDirectories();
    ~ScopedAppDirectories();
    ScopedAppDirectories(const ScopedAppDirectories &) = delete;
    ScopedAppDirectories &operator=(const ScopedAppDirectories &) = delete;

    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// Writes or reads a whole file; helpers for fixtures.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace orvo::test
