/*
 * Opens modules through QLibrary and hands every failure back as text. sharedModuleEntry lays a
 * process-wide cache over loadModuleEntry: the first request for a path and entry does the work,
 * and its outcome, good or bad, answers the later ones. The folder lookups ask the dynamic linker
 * which file a code address was mapped from.
 */
#include "core/module_library.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtDebug>

#include <dlfcn.h>

#include <map>
#include <string>

namespace orvo {

QFunctionPointer loadModuleEntry(QLibrary &library, const char *entry, QString &failure)
{
    failure.clear();
    // Checked first: the loader's sentence for a missing file names every folder it searched.
    if (!QFileInfo::exists(library.fileName())) {
        failure = QStringLiteral("there is no such file");
        return nullptr;
    }
    if (!library.load()) {
        failure = library.errorString();
        return nullptr;
    }
    const QFunctionPointer found = library.resolve(entry);
    if (!found)
        failure = QStringLiteral("it has no entry %1").arg(QString::fromLatin1(entry));
    return found;
}

QString moduleFailureSentence(const QString &start, const QString &path, const QString &why)
{
    return QStringLiteral("%1 %2 could not be loaded (%3).").arg(start, path, why);
}

QFunctionPointer sharedModuleEntry(const QString &path, const char *entry,
                                   const QString &sentenceStart, QString &failure)
{
    struct Loaded {
        QFunctionPointer entry = nullptr;
        QString failure;
    };
    static QMutex mutex;
    static std::map<std::pair<QString, std::string>, Loaded> loaded;
    // Held through the load, and one lock serves all paths, so a slow load also delays callers
    // that want a different module.
    const QMutexLocker locker(&mutex);
    // The entry's name is part of the key, so two entries of one file are resolved and remembered
    // separately.
    const auto key = std::make_pair(path, std::string(entry));
    auto found = loaded.find(key);
    if (found == loaded.end()) {
        Loaded module;
        // Never unloaded: the library object may go, the mapping stays.
        QLibrary library(path);
        module.entry = loadModuleEntry(library, entry, module.failure);
        if (!module.entry) {
            module.failure = moduleFailureSentence(sentenceStart, path, module.failure);
            qWarning().noquote() << module.failure;
        }
        found = loaded.emplace(key, std::move(module)).first;
    }
    // Empty on success, which also clears whatever the caller's string held before.
    failure = found->second.failure;
    return found->second.entry;
}

QString directoryOfCode(const void *address)
{
    Dl_info info{};
    // dladdr answers 0 on failure, unlike most C calls.
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

QString directoryOfThisBinary()
{
    return directoryOfCode(reinterpret_cast<const void *>(&directoryOfThisBinary));
}

} // namespace orvo
