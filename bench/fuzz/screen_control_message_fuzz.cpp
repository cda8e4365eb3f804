// libFuzzer entry for the lenient reader of the screen's data channel: any bytes give a message
// or none, never an error; nothing above 64 KiB is read.

#include "services/screen/screen_input.h"
#include "services/screen/screen_messages.h"

#include <cstdint>
#include <cstdlib>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<orvo::ScreenControlMessage> message;
    try {
        message = orvo::readScreenControlMessage(text);
    } catch (...) {
        std::abort();
    }
    if (message && text.size() > orvo::kMaxScreenControlMessageBytes)
        std::abort();
    if (message) {
        if (const auto *cursor = std::get_if<orvo::ScreenControlCursor>(&*message)) {
            if (!orvo::isScreenCursorShape(cursor->shape))
                std::abort();
        }
    }
    return 0;
}
