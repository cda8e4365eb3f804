#include "services/viewer/highlight/highlight_script.h"

#include "core/module_library.h"

#include <QDir>

namespace orvo {
namespace {

QString highlightModuleFailure(const QString &path, const QString &why)
{
    return QStringLiteral("Code is shown without highlighting: the highlighting module %1 could "
                          "not be loaded (%2).")
        .arg(path, why);
}

} // namespace

std::unique_ptr<HighlightScript> makeHighlightScript(const QString &moduleDirectory)
{
    const QString path = QDir(moduleDirectory).filePath(QString::fromLatin1(kHighlightModuleFile));
    QString failure;
    const auto entry = reinterpret_cast<HighlightModuleEntry>(
        sharedModuleEntry(path, kHighlightModuleEntry, highlightModuleFailure, failure));
    if (!entry)
        throw HighlightModuleMissing(failure.toStdString());
    std::unique_ptr<HighlightScript> script(entry(&failure));
    if (!script)
        throw std::runtime_error(failure.toStdString());
    return script;
}

QString defaultHighlightModuleDirectory()
{
    return directoryOfThisBinary();
}

} // namespace orvo
