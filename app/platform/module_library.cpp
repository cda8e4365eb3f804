/*
 * Opens a shared library and looks up one function in it through QLibrary, and asks dladdr which
 * loaded file a code address came from.
 */
#include "platform/module_library.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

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
    // The library is loaded by now, and nothing here unloads it when the entry is missing.
    if (!found)
        failure = QStringLiteral("it has no entry %1").arg(QString::fromLatin1(entry));
    return found;
}

QString directoryOfCode(const void *address)
{
    Dl_info info{};
    // dladdr returns 0, not an error code, when no loaded object contains the address.
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

} // namespace orvo
