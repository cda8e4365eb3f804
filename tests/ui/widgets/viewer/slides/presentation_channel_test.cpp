/*
 * Checks both directions of the presentation channel against a scripted host on a real
 * HostMessenger. Calls to the host must come back as a plain flag, later and not within the call,
 * whatever the host answers. Messages from the host must reach the call handler, and the window
 * must land in the slot the channel was given.
 */
#include "ui/widgets/viewer/slides/presentation_channel.h"

#include "platform/host_channels.h"
#include "support/async.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace orvo {
namespace {

// The flag App reads from one scripted host answer.
std::optional<bool> presentationAnswerFor(const std::optional<MethodResult> &hostAnswer)
{
    // Without a scripted answer no handler is registered, which is the case of a host that does
    // not know the channel.
    HostMessenger messenger;
    if (hostAnswer)
        messenger.setHostHandler(
            QStringLiteral("orvo/presentation"),
            [hostAnswer](const MethodCall &, const MethodReply &reply) { reply(*hostAnswer); });
    QPointer<QWidget> slot;
    MessengerPresentationChannel channel(messenger, &slot);
    std::optional<bool> answer;
    channel.invoke(QStringLiteral("enterFullScreen"), [&answer](bool value) { answer = value; });
    EXPECT_EQ(answer, std::nullopt); // never inside the call
    test::processEventsUntil([&] { return answer.has_value(); });
    return answer;
}

TEST(MessengerPresentationChannel, OnlyAHostsTrueIsTrue)
{
    struct Case {
        const char *name;
        std::optional<MethodResult> hostAnswer;
        bool expected;
    };
    const Case cases[] = {
        {"true", MethodResult::success(true), true},
        {"false", MethodResult::success(false), false},
        {"no value", MethodResult::success(), false},
        {"not a flag", MethodResult::success(QStringLiteral("yes")), false},
        {"a platform error", MethodResult::error(QStringLiteral("gone"), QStringLiteral("No.")),
         false},
        {"no host handler", std::nullopt, false},
        {"not implemented", MethodResult::notImplemented(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional equals neither true nor false, so a channel that never answers fails
        // the false cases as well.
        EXPECT_EQ(presentationAnswerFor(c.hostAnswer), c.expected);
    }
}

TEST(MessengerPresentationChannel, HearsTheHostAndNamesTheWindow)
{
    HostMessenger messenger;
    QPointer<QWidget> slot;
    MessengerPresentationChannel channel(messenger, &slot);
    QStringList heard;
    channel.setCallHandler([&heard](const QString &method) { heard << method; });
    messenger.sendToApp(QStringLiteral("orvo/presentation"), QStringLiteral("exitedFullScreen"));
    // The message is delivered through the event loop, not inside sendToApp.
    ASSERT_TRUE(test::processEventsUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{QStringLiteral("exitedFullScreen")});
    // An empty handler must also take the registration off the messenger, not just silence it.
    channel.setCallHandler({});
    EXPECT_FALSE(messenger.hasAppHandler(QStringLiteral("orvo/presentation")));

    QWidget window;
    channel.setPresentationWindow(&window);
    EXPECT_EQ(slot, &window);
}

} // namespace
} // namespace orvo
