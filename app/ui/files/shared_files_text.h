#pragma once

#include "core/instant.h"

#include <QString>

#include <cstdint>

// The texts of a shared file's row.
namespace orvo::files {

// The text after the last "." in upper case; "File" without a ".", when the only "." is the
// first character, or when the name ends with ".".
QString fileTypeLabel(const QString &filename);
// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
QString formatFileSize(std::int64_t bytes);
// "Mar 2, 2026" in local time.
QString formatFileDate(const Instant &createdAt);
// The icon of a type label: PDF, image, document, table or a plain file.
QString fileIconName(const QString &typeLabel);
// A server's name made safe to show: control characters and the bidirectional controls become
// visible replacements (U+FFFD), so a name cannot reorder or hide the text around it. What goes
// back to the server is the name unchanged.
QString displayedFileName(const QString &name);

} // namespace orvo::files
