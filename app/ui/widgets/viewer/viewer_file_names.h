#pragma once

#include <QString>

#include <optional>

namespace orvo {

// One safe file name for a temporary copy: no control or direction characters, no folders, not
// "." or ".."; "file" when nothing is left.
QString viewerTempFileName(const QString &name);
// "a shell script (.sh)" for a type that can run commands when opened, else none.
std::optional<QString> viewerRiskyFileDescription(const QString &name);

} // namespace orvo
