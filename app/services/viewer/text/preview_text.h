#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

// Turns file bytes into text only when they honestly are text, and makes decoded text safe to
// draw: no control character or terminal escape reaches the screen. Every text-like preview
// (delimited text, strings inside workbooks, ...) goes through these two functions.
//
//   const std::optional<PreviewText> decoded = decodePreviewTextFor(bytes, fileName);
//   if (decoded) show(previewDisplayText(decoded->text));
namespace orvo {

struct PreviewText {
    QString text;
    std::optional<QString> encodingNote; // "Shown as Windows-1252 text" for the fallback
};

inline constexpr std::int64_t kDefaultPreviewTextBytes = 8 * 1024 * 1024;

// None when the bytes are longer than `maxBytes` or are not text.
std::optional<PreviewText> decodePreviewTextFor(const QByteArray &bytes, const QString &fileName,
                                                std::int64_t maxBytes = kDefaultPreviewTextBytes);

// The text as it may be drawn: trailing Ctrl-Z dropped, terminal escapes removed, control
// characters shown as their control pictures. Text that needs nothing is returned as it is.
QString previewDisplayText(const QString &text);

// Lower-case file extension -> highlighter language id; "txt", "text" and "log" are plain text
// and map to none.
const QHash<QString, std::optional<QString>> &textFileLanguages();

// True for the extensions (lower case, no dot) that are known to hold text: every key of
// textFileLanguages, csv and tsv.
bool isKnownTextExtension(const QString &extension);

} // namespace orvo
