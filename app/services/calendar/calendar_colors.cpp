/*
 * Resolves a calendar's colour to opaque ARGB: its own valid hex text wins, otherwise its key
 * hashes to a stable palette entry.
 */
#include "services/calendar/calendar_colors.h"

#include "core/patterns.h"

namespace orvo {

std::uint32_t calendarColor(const std::optional<QString> &colorText, const QString &key)
{
    static const QRegularExpression hexColor = anchored(QStringLiteral("#[0-9a-fA-F]{6}"));
    // mid(1) drops the "#", so "#FF9500" becomes 0xFFFF9500.
    if (colorText && fullMatch(hexColor, *colorText))
        return 0xFF000000u | colorText->mid(1).toUInt(nullptr, 16);
    std::uint32_t hash = 0x811C9DC5u;
    for (const QChar unit : key) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return kCalendarPalette[hash % kCalendarPalette.size()];
}

} // namespace orvo
