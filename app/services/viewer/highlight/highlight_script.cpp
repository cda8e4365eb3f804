/*
 * Gets the engine factory from the highlighting module and turns its two ways of failing into two
 * exception types.
 */
#include "services/viewer/highlight/highlight_script.h"

#include "core/module_library.h"

#include <QDir>

namespace orvo {

std::unique_ptr<HighlightScript> makeHighlightScript(const QString &moduleDirectory)
{
    const QString path = QDir(moduleDirectory).filePath(QString::fromLatin1(kHighlightModuleFile));
    QString failure;
    const QString start =
        QStringLiteral("Code is shown without highlighting: the highlighting module");
    const auto entry = reinterpret_cast<HighlightModuleEntry>(
        sharedModuleEntry(path, kHighlightModuleEntry, start, failure));
    if (!entry)
        throw HighlightModuleMissing(failure.toStdString());
    std::unique_ptr<HighlightScript> script(entry(&failure));
    // Kept apart from HighlightModuleMissing because highlightCodeSync passes over that one, whose
    // sentence is logged already, and reports this one through ignoreFailure.
    if (!script)
        throw std::runtime_error(failure.toStdString());
    return script;
}

QString defaultHighlightModuleDirectory()
{
    return directoryOfThisBinary();
}

} // namespace orvo
