#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo::host::updater {

// The one item of our update feed.
struct AppcastItem {
    QString version;
    std::int64_t build = 0;
    QString title;
    // The release notes as plain text, line feeds kept.
    QString notes;
    QString archiveUrl;
    std::int64_t length = 0;
    QString signature;
};

// Reads the feed's first item by namespace URI, not by prefix; none when anything it needs is
// missing or malformed.
std::optional<AppcastItem> readAppcast(const QByteArray &document);

// The notes that the feed carries as a small HTML document, back as plain text.
QString notesFromHtml(const QString &html);

} // namespace orvo::host::updater
