#pragma once

#include <QByteArray>
#include <QString>

// Real bytes for the demo's chat files, by extension: a one-page PDF, Word and Excel packages, a
// CSV table, a PNG picture and a Markdown note, each about `title`.
namespace orvo::demo {

QByteArray sharedFileBytes(const QString &extension, const QString &title);
// A PDF of exactly `size` bytes (a comment pads it), for the files at the size limit.
QByteArray paddedPdf(const QString &title, qint64 size);

} // namespace orvo::demo
