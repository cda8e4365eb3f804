// libFuzzer entry for the lenient readers of the Email and Texts tabs: the bytes are one reply,
// read as every record the tabs ask for (mailbox, mail list, mail thread, texting status, text
// list, text thread). A reader takes any shape; the only failure it may raise is the range error
// of a time beyond the representable range. A shown number is either the one given or its
// North American form built from the same digits.

#include "core/json.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/mail/bot_mail.h"
#include "services/control_plane/texting/texting.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

void checkShownNumber(const QString &given)
{
    const QString shown = orvo::formatPhoneNumber(given);
    if (shown == given)
        return;
    // Only "+1" and ten digits turn into "(NXX) NXX-XXXX".
    if (given.size() != 12 || !given.startsWith(u"+1") || shown.size() != 14 ||
        shown !=
            QStringLiteral("(%1) %2-%3").arg(given.mid(2, 3), given.mid(5, 3), given.mid(8, 4)))
        std::abort();
}

void readAll(const orvo::Json &reply)
{
    using namespace orvo;
    (void)BotMailbox::fromPayload(reply);
    (void)MailThreadPage::fromPayload(reply);
    (void)BotTextingStatus::fromPayload(reply);
    for (const Json &entry : lenient::objectEntries(json::member(reply, "threads"))) {
        (void)MailThreadSummary::fromPayload(entry);
        checkShownNumber(TextThreadSummary::fromPayload(entry).peerE164);
    }
    (void)TextThreadPage::fromPayload(reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<orvo::Json> reply = orvo::json::parseObject(bytes);
    if (!reply)
        return 0;
    try {
        readAll(*reply);
    } catch (const std::range_error &) {
    }
    return 0;
}
