// libFuzzer entry for the screen peer's readers of the server's SDP and candidate lines: any
// bytes give one media id per "m=" line, never an error; a resolved mid is one of them or the
// given one; the mDNS test only looks at the fifth field.

#include "webrtc_screen.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<std::optional<QString>> mids = orvo::screenSdpMids(text);
    qsizetype mediaLines = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        mediaLines += line.startsWith(QLatin1String("m=")) ? 1 : 0;
    if (mids.size() != mediaLines)
        std::abort();
    for (int mline = -1; mline <= int(mids.size()); ++mline) {
        const std::optional<QString> mid = orvo::screenCandidateMid(std::nullopt, mline, mids);
        if (mid && (mline < 0 || mline >= mids.size() || mids[mline] != mid))
            std::abort();
    }
    const bool mdns = orvo::isMdnsCandidate(text);
    const QStringList fields = text.split(QLatin1Char(' '));
    if (mdns && (fields.size() < 5 || !fields[4].toLower().endsWith(QLatin1String(".local"))))
        std::abort();
    return 0;
}
