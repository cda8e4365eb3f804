// libFuzzer entry for the viewer's link checks: the bytes are a link's text. An openable link is
// only ever http, https or mailto, and a displayed host is plain lower-case ASCII without the
// characters that could disguise where it leads.

#include "ui/widgets/viewer/viewer_links.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QUrl> link = orvo::openableViewerLink(text)) {
        const QString scheme = link->scheme().toLower();
        if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
            std::abort();
    }
    if (const std::optional<QString> host = orvo::viewerDisplayHost(text)) {
        for (const QChar c : *host) {
            const char16_t u = c.unicode();
            if (u >= 0x80 || u <= 0x20 || u == 0x7F || u == u'/' || u == u'@' || u == u'%' ||
                (u >= u'A' && u <= u'Z'))
                std::abort();
        }
    }
    return 0;
}
