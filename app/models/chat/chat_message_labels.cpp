/*
 * Builds the short texts of a message bubble, each from its arguments alone, with fixed English
 * words and clock times in the local zone.
 */
#include "models/chat/chat_message_labels.h"

#include "core/text.h"

#include <QDateTime>
#include <QTime>

namespace orvo {

QString clockText(const Instant &time)
{
    const QTime clock = time.toLocal().time();
    // Hours 0 and 12 both leave remainder 0 and show as 12, while 13 shows as 1.
    const int hour = clock.hour() % 12 == 0 ? 12 : clock.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(clock.minute(), 2, 10, QLatin1Char('0'))
        .arg(clock.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString receiptTicksLabel(MessageReceipt receipt, const std::optional<Instant> &readAt)
{
    switch (receipt) {
    case MessageReceipt::none:
        return {};
    case MessageReceipt::sent:
        return QStringLiteral("Sending");
    case MessageReceipt::queued:
        return QStringLiteral("Delivered");
    case MessageReceipt::read:
        return readAt ? QStringLiteral("Read ") + clockText(*readAt) : QStringLiteral("Read");
    }
    return {};
}

QString chatAttachmentType(const QString &filename)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    // A missing dot (-1) and a leading dot (0) both fail the first test: ".profile" gives "FILE",
    // while "a.tar.gz" gives "GZ".
    if (dot > 0 && dot < filename.size() - 1) {
        const QString extension = text::trimmed(QStringView(filename).mid(dot + 1)).toUpper();
        if (!extension.isEmpty())
            return extension;
    }
    return QStringLiteral("FILE");
}

QString formatAttachmentSize(std::int64_t byteCount)
{
    constexpr std::int64_t kKiB = 1024;
    constexpr std::int64_t kMiB = 1024 * 1024;
    // The unit is chosen from the exact count before rounding, so 1048575 bytes stay below kMiB
    // and show as "1024.0 KB".
    if (byteCount >= kMiB)
        return QString::number(double(byteCount) / double(kMiB), 'f', 1) + QStringLiteral(" MB");
    if (byteCount < kKiB)
        return QString::number(byteCount) + QStringLiteral(" B");
    return QString::number(double(byteCount) / double(kKiB), 'f', 1) + QStringLiteral(" KB");
}

} // namespace orvo
