/*
 * Exercises the messenger that carries calls between the app and its host over named channels. A
 * call from the app goes through invokeMethod to the channel's host handler, whose reply object
 * brings one result back to the caller; a call from the host goes through sendToApp to an app
 * handler and has no reply. Handlers and results run on later turns of the event loop, so the
 * tests must run events before they look, while values of a refused type throw inside the call
 * itself. The plugin registry is checked separately and shares no state with the messenger.
 */
#include "platform/host_channels.h"

#include "support/async.h"
#include "support/host_calls.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace orvo {
namespace {

using test::processEventsUntil;

// Calls App to host and waits for the one result.
struct CallRecord {
    std::optional<MethodResult> result;
    // A second delivery would overwrite the result unnoticed, so deliveries are counted as well.
    int deliveries = 0;
};

// Returns at once and leaves running the events to the caller. The callback writes to the record
// by reference, so the record must live until the result has come.
void callAndRecord(HostMessenger &messenger, const QString &channel, const QString &method,
                   const QVariant &arguments, CallRecord &record)
{
    messenger.invokeMethod(channel, method, arguments, [&record](const MethodResult &result) {
        record.result = result;
        ++record.deliveries;
    });
}

TEST(HostMessenger, AChannelWithoutHandlerAndAnUnknownMethodAnswerNotImplemented)
{
    HostMessenger messenger;
    // A call to a channel nobody serves is still answered, so its caller is not left waiting.
    EXPECT_TRUE(
        test::callHostAndWait(messenger, QStringLiteral("orvo/nobody"), QStringLiteral("any"))
            .isNotImplemented());

    messenger.setHostHandler(QStringLiteral("orvo/echo"),
                             [](const MethodCall &call, const MethodReply &reply) {
                                 // An unknown method is refused by the handler itself, yet the
                                 // caller sees the same result as for a missing handler.
                                 if (call.method == QLatin1String("echo"))
                                     reply(MethodResult::success(call.arguments));
                                 else
                                     reply(MethodResult::notImplemented());
                             });
    EXPECT_TRUE(
        test::callHostAndWait(messenger, QStringLiteral("orvo/echo"), QStringLiteral("other"))
            .isNotImplemented());
    // A removed handler leaves the channel unserved again.
    messenger.setHostHandler(QStringLiteral("orvo/echo"), {});
    // The removed handler would have answered "echo" with success, so only its removal explains
    // this result.
    EXPECT_TRUE(
        test::callHostAndWait(messenger, QStringLiteral("orvo/echo"), QStringLiteral("echo"))
            .isNotImplemented());
}

TEST(HostMessenger, TheHandlerAndTheResultComeOnLaterTurnsEvenForAnImmediateAnswer)
{
    HostMessenger messenger;
    int handled = 0;
    messenger.setHostHandler(QStringLiteral("orvo/now"),
                             [&handled](const MethodCall &, const MethodReply &reply) {
                                 ++handled;
                                 reply(MethodResult::success(true));
                             });
    CallRecord record;
    callAndRecord(messenger, QStringLiteral("orvo/now"), QStringLiteral("go"), {}, record);
    // No events have run since the call, so neither the handler nor the callback can have been
    // entered from within invokeMethod.
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(record.result.has_value());

    ASSERT_TRUE(processEventsUntil([&] { return record.result.has_value(); }));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(record.result->value, QVariant(true));
    // One more turn, so that a result delivered twice would show in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(record.deliveries, 1);
}

TEST(HostMessenger, AResultIsDeliveredOnceAndMayComeMuchLater)
{
    HostMessenger messenger;
    // A reply can be copied and kept after the handler has returned, which lets a host answer when
    // a long task ends.
    std::optional<MethodReply> held;
    messenger.setHostHandler(
        QStringLiteral("orvo/later"),
        [&held](const MethodCall &, const MethodReply &reply) { held = reply; });
    CallRecord record;
    callAndRecord(messenger, QStringLiteral("orvo/later"), QStringLiteral("install"), {}, record);
    ASSERT_TRUE(processEventsUntil([&] { return held.has_value(); }));
    // Several turns pass without an answer, to show that the handler's return alone does not
    // produce a result.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(record.result.has_value());

    // Copies share one answered state: the answer given through the original counts for the copy,
    // whose own answer is then dropped. The caller gets "done" and never "again".
    const MethodReply copy = *held;
    (*held)(MethodResult::success(QStringLiteral("done")));
    copy(MethodResult::success(QStringLiteral("again")));
    EXPECT_TRUE(copy.answered());
    ASSERT_TRUE(processEventsUntil([&] { return record.result.has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(record.deliveries, 1);
    EXPECT_EQ(record.result->value, QVariant(QStringLiteral("done")));
}

TEST(HostMessenger, AnErrorCarriesItsCodeAndMessageAndEmptyDetails)
{
    HostMessenger messenger;
    messenger.setHostHandler(QStringLiteral("orvo/fails"), [](const MethodCall &,
                                                              const MethodReply &reply) {
        reply(MethodResult::error(QStringLiteral("denied"), QStringLiteral("Access was denied.")));
    });
    const MethodResult result =
        test::callHostAndWait(messenger, QStringLiteral("orvo/fails"), QStringLiteral("x"));
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.code, QStringLiteral("denied"));
    EXPECT_EQ(result.message, QStringLiteral("Access was denied."));
    // An error given without details leaves them as an invalid QVariant, not as an empty text or
    // map.
    EXPECT_FALSE(result.details.isValid());
}

TEST(HostMessenger, ValuesCrossWithTheirTypes)
{
    HostMessenger messenger;
    messenger.setHostHandler(QStringLiteral("orvo/echo"),
                             [](const MethodCall &call, const MethodReply &reply) {
                                 reply(MethodResult::success(call.arguments));
                             });
    // Pairs that are easily merged stand side by side: 5 and 5.0, an invalid value and a null
    // pointer. 1 shifted left by 40 does not fit into 32 bits, so a narrowed integer would be
    // noticed.
    const struct {
        QVariant value;
        QMetaType::Type type;
    } cases[] = {
        {QVariant(5), QMetaType::Int},
        {QVariant(5.0), QMetaType::Double},
        {QVariant(qlonglong(1) << 40), QMetaType::LongLong},
        {QVariant(QStringLiteral("five")), QMetaType::QString},
        {QVariant(false), QMetaType::Bool},
        {QVariant(), QMetaType::UnknownType},
        {QVariant::fromValue(nullptr), QMetaType::Nullptr},
        {QVariantList{1, 2.5, QStringLiteral("x")}, QMetaType::QVariantList},
        {QVariantMap{{QStringLiteral("n"), 5}, {QStringLiteral("list"), QVariantList{true}}},
         QMetaType::QVariantMap},
    };
    for (const auto &entry : cases) {
        const MethodResult result = test::callHostAndWait(messenger, QStringLiteral("orvo/echo"),
                                                          QStringLiteral("echo"), entry.value);
        ASSERT_TRUE(result.isSuccess());
        // The type is compared on its own because QVariant treats numbers of different types as
        // equal, so 5 that came back as 5.0 would pass the value check.
        EXPECT_EQ(result.value.typeId(), int(entry.type)) << entry.value.typeName();
        EXPECT_EQ(result.value, entry.value);
    }
}

TEST(HostMessenger, OtherTypesAreRefusedAtTheCall)
{
    HostMessenger messenger;
    int handled = 0;
    messenger.setHostHandler(QStringLiteral("orvo/echo"),
                             [&handled](const MethodCall &call, const MethodReply &reply) {
                                 ++handled;
                                 reply(MethodResult::success(call.arguments));
                             });
    // Holds only permitted types, an int inside 300 nested lists, so depth is the one reason to
    // refuse it.
    QVariant deep = 1;
    for (int level = 0; level < 300; ++level)
        deep = QVariantList{deep};
    // Some of these are close to permitted values: a QStringList is refused although a
    // QVariantList of strings passes, and a uint although an int does. The map and the nested list
    // show that the check looks inside containers.
    const QVariant refused[] = {
        QVariant(QDateTime::currentDateTimeUtc()),
        QVariant(QStringList{QStringLiteral("a")}),
        QVariant(QByteArray("bytes")),
        QVariant(uint(5)),
        QVariantMap{{QStringLiteral("when"), QDateTime::currentDateTimeUtc()}},
        QVariantList{QVariantList{QByteArray("nested")}},
        deep,
    };
    // Both directions refuse the value. No app handler is set on this channel, so the check in
    // sendToApp does not depend on there being a receiver.
    for (const QVariant &value : refused) {
        EXPECT_THROW(
            messenger.invokeMethod(QStringLiteral("orvo/echo"), QStringLiteral("echo"), value, {}),
            std::invalid_argument)
            << value.typeName();
        EXPECT_THROW(
            messenger.sendToApp(QStringLiteral("orvo/echo"), QStringLiteral("echo"), value),
            std::invalid_argument);
    }
    std::optional<MethodReply> held;
    messenger.setHostHandler(
        QStringLiteral("orvo/held"),
        [&held](const MethodCall &, const MethodReply &reply) { held = reply; });
    CallRecord record;
    callAndRecord(messenger, QStringLiteral("orvo/held"), QStringLiteral("x"), {}, record);
    ASSERT_TRUE(processEventsUntil([&] { return held.has_value(); }));
    // A reply is checked in the same way, and a refused value does not use it up: it still counts
    // as unanswered.
    EXPECT_THROW((*held)(MethodResult::success(QByteArray("raw"))), std::invalid_argument);
    EXPECT_FALSE(held->answered());
    QCoreApplication::processEvents();
    // Events have run by now, so a count of zero shows that the calls that threw had queued
    // nothing for the handler.
    EXPECT_EQ(handled, 0);
}

TEST(HostMessenger, HostToAppCallsArriveLaterWithoutReplyAndAreDroppedWithoutAHandler)
{
    HostMessenger messenger;
    // Sent before a handler exists, and a turn passes before one is set. The handler must not
    // receive it afterwards, as such calls are not stored.
    messenger.sendToApp(QStringLiteral("orvo/presentation"), QStringLiteral("exitedFullScreen"));
    QCoreApplication::processEvents();
    QStringList received;
    messenger.setAppHandler(QStringLiteral("orvo/presentation"),
                            [&received](const MethodCall &call) { received.append(call.method); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());

    messenger.sendToApp(QStringLiteral("orvo/presentation"), QStringLiteral("exitedFullScreen"));
    // Goes to a channel without a handler and must not end up with the handler of the other
    // channel.
    messenger.sendToApp(QStringLiteral("orvo/other"), QStringLiteral("changed"));
    EXPECT_TRUE(received.isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty(); }));
    // An extra turn gives a stray or repeated call the chance to show up before the list is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{QStringLiteral("exitedFullScreen")});
}

TEST(PluginRegistry, ListsThePluginsInRegistrationOrderWithHowEachWasSetUp)
{
    PluginRegistry registry;
    // Added in reverse alphabetical order, so a sorted list would not pass for registration order.
    registry.add(QStringLiteral("b"));
    registry.add(QStringLiteral("a"), PluginSetUp::registrarOnly);
    EXPECT_EQ(registry.names(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    // Index 1 is "a", the second one added and the only one given a set-up explicitly.
    EXPECT_EQ(registry.plugins().at(1).setUp, PluginSetUp::registrarOnly);
}

} // namespace
} // namespace orvo
