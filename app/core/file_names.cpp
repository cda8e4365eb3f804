#include "core/file_names.h"

#include "core/text.h"

#include <QStringView>

namespace orvo {
namespace {

bool isUnsafeInName(char32_t c)
{
    // A bidirectional override could show "exe.pdf" for a name that ends in ".exe".
    return c == U'/' || c == U'\\' || text::isControl(c) || text::isBidiControl(c);
}

// The UTF-8 length of one code point; a lone surrogate is written as U+FFFD, three bytes.
qsizetype utf8Length(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

} // namespace

QString safeFileName(const QString &name, const QString &fallback)
{
    QString safe;
    safe.reserve(name.size());
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        const bool pair =
            name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        const char32_t c =
            pair ? QChar::surrogateToUcs4(name[i], name[i + 1]) : char32_t(name[i].unicode());
        const qsizetype units = pair ? 2 : 1;
        const char32_t kept = isUnsafeInName(c) ? U'_' : c;
        bytes += utf8Length(kept);
        if (bytes > kMaxFileNameBytes)
            break;
        if (kept == c)
            safe += QStringView(name).mid(i, units);
        else
            safe += QLatin1Char('_');
        i += units;
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return fallback;
    return safe;
}

} // namespace orvo
