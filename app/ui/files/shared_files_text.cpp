/*
 * Builds the display strings for a file row from its name, size and date. The functions keep no
 * changing state and can be called in any order, but fileIconName expects the upper-case label
 * that fileTypeLabel returns.
 */
#include "ui/files/shared_files_text.h"

#include <QDateTime>
#include <QStringList>

namespace orvo::files {

QString fileTypeLabel(const QString &filename)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    // lastIndexOf gives -1 without a dot, so one test covers that and ".env"; "a.tar.gz" yields
    // "GZ".
    if (dot <= 0 || dot == filename.size() - 1)
        return QStringLiteral("File");
    return filename.mid(dot + 1).toUpper();
}

QString formatFileSize(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // The unit is picked before rounding: 1'048'575 bytes stays below this limit and prints as
    // "1024.0 KB".
    if (bytes >= 1'048'576)
        return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString formatFileDate(const Instant &createdAt)
{
    // Fixed English names, so the text does not follow the system locale.
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = createdAt.toLocal().date();
    return QString::fromLatin1(months[date.month() - 1]) + QLatin1Char(' ') +
           QString::number(date.day()) + QStringLiteral(", ") + QString::number(date.year());
}

QString fileIconName(const QString &typeLabel)
{
    // Matching is case-sensitive: "png" would fall through to the plain file icon.
    static const QStringList images = {"PNG", "JPG", "JPEG", "GIF", "WEBP"};
    static const QStringList documents = {"DOC", "DOCX", "TXT", "MD", "RTF"};
    static const QStringList tables = {"CSV", "TSV", "XLS", "XLSX", "XLSM", "XLSB"};
    if (typeLabel == QLatin1String("PDF"))
        return QStringLiteral("picture_as_pdf");
    if (images.contains(typeLabel))
        return QStringLiteral("image");
    if (documents.contains(typeLabel))
        return QStringLiteral("description");
    if (tables.contains(typeLabel))
        return QStringLiteral("table_chart");
    return QStringLiteral("insert_drive_file");
}

QString displayedFileName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        // Embeddings, overrides and isolates, then the single direction marks. All fit in one
        // UTF-16 unit, so surrogate pairs pass through unchanged.
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
                          u == 0x200E || u == 0x200F || u == 0x061C;
        if (control || bidi)
            c = QChar(0xFFFD);
    }
    return shown;
}

} // namespace orvo::files
