#pragma once

#include "services/viewer/sheets/workbook.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Comma- and tab-separated files as a one-sheet Workbook. Values stay texts; texts that look
// numeric are right-aligned, and the sheet is marked textValues so that statistics read them with
// delimitedNumber. Caps: 64 MiB of bytes, 50,000 rows, 200 columns, 1,000,000 cells, each named
// in the partial note.
namespace orvo {

inline constexpr qsizetype kDelimitedMaxBytes = 64 * 1024 * 1024;

// Decodes and parses; throws WorkbookRejected. `fileName` decides the Windows-1252 fallback.
Workbook parseDelimitedBytes(const QString &sheetName, const QByteArray &bytes, QChar separator,
                             const QString &fileName);

// Parses decoded text; never fails.
Workbook parseDelimited(const QString &text, const std::optional<QString> &decodingNote,
                        QChar separator, const QString &sheetName);

// The number a numeric-looking text of 1 to 64 characters stands for; none for blanks, thousands
// separators, currency and percent signs, hexadecimal forms and non-finite values.
std::optional<double> delimitedNumber(const QString &text);

} // namespace orvo
