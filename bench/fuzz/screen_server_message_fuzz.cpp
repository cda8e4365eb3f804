// libFuzzer entry for the screen signalling's strict frame parser: any bytes either parse into
// one of the five server frames or fail with the protocol error, never with another error. A
// parsed offer keeps its SDP within 32,768 UTF-8 bytes and a positive epoch.

#include "services/screen/screen_errors.h"
#include "services/screen/screen_messages.h"

#include <cstdint>
#include <cstdlib>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const orvo::ScreenServerMessage message = orvo::parseScreenServerMessage(frame);
        if (const auto *offer = std::get_if<orvo::ScreenOfferMessage>(&message)) {
            if (offer->sdp.toUtf8().size() > 32768 || offer->epoch < 1)
                std::abort();
        }
    } catch (const orvo::ScreenProtocolException &) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
