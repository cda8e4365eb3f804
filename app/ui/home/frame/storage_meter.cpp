/*
 * Maps a storage level to a palette colour and a measurement time to a short age text, with no
 * state of its own.
 */
#include "ui/home/frame/storage_meter.h"

#include "ui/design/palette.h"

namespace orvo {

QColor StorageMeter::colorFor(StorageLevel level)
{
    switch (level) {
    case StorageLevel::ok:
        return design::color(design::Role::muted);
    case StorageLevel::warning:
        return design::color(design::Role::accent);
    case StorageLevel::critical:
    case StorageLevel::full:
        break;
    }
    return design::color(design::Role::error);
}

QString StorageMeter::updatedText(const AccountStorage &storage, Instant now)
{
    if (!storage.measuredAt)
        return QStringLiteral("not measured yet");
    // Integer division drops the remainder, so 119 minutes read as 1 h. A measurement time ahead
    // of now gives a negative age and reads as just now.
    const std::int64_t elapsed = now.micros() - storage.measuredAt->micros();
    const std::int64_t minutes = elapsed / 60'000'000;
    if (minutes < 1)
        return QStringLiteral("updated just now");
    if (minutes > 59)
        return QStringLiteral("updated %1 h ago").arg(elapsed / 3'600'000'000);
    return QStringLiteral("updated %1 min ago").arg(minutes);
}

} // namespace orvo
