// libFuzzer entry for the check of a call's media address, which the server sends: the bytes are
// the address. Whatever passes is wss on the server's own host and port at "/voice-media", with
// nothing that could carry credentials or another target.

#include "services/voice/voice_media_url.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *base : {"https://calls.example", "https://127.0.0.1:9443"}) {
        const QUrl server(QString::fromLatin1(base));
        if (const std::optional<QUrl> media = orvo::checkedVoiceMediaUrl(text, server.toString())) {
            if (media->scheme() != u"wss" || media->host() != server.host() ||
                media->port(443) != server.port(443) || media->path() != u"/voice-media" ||
                media->hasQuery() || media->hasFragment() || !media->userInfo().isEmpty())
                std::abort();
        }
    }
    return 0;
}
