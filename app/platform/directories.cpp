/*
 * Answers where data, caches and temporary files go, from Qt's standard locations or, once a test
 * root is set, from sub-folders of it. Each getter looks at the shared root anew, so a change
 * counts from the next call on. Nothing here creates a directory.
 */
#include "platform/directories.h"

#include <QDir>
#include <QStandardPaths>

namespace orvo {
namespace {

QString &testRoot()
{
    static QString root;
    return root;
}

} // namespace

QString Directories::applicationSupport()
{
    if (!testRoot().isEmpty())
        return testRoot() + QStringLiteral("/data");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString Directories::caches()
{
    if (!testRoot().isEmpty())
        return testRoot() + QStringLiteral("/cache");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString Directories::temporary()
{
    if (!testRoot().isEmpty())
        return testRoot() + QStringLiteral("/tmp");
    return QDir::tempPath();
}

QString Directories::orvoData()
{
    return applicationSupport() + QStringLiteral("/Orvo");
}

void Directories::setRootForTesting(const QString &root)
{
    testRoot() = root;
}

} // namespace orvo
