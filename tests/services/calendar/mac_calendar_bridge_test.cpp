/*
 * Checks the bridge that sends calendar calls over a method channel and turns the host's replies
 * into calendars, events and results. A fake host on the same messenger is given an answer per
 * method name and records the calls. A test therefore sets an answer, awaits the bridge call, and
 * then checks the result or the arguments that were sent. Change notices travel the other way,
 * from the host to the bridge's listeners.
 */
#include "services/calendar/mac_calendar_bridge.h"

#include "core/json.h"
#include "support/async.h"
#include "support/fake_mac_calendar_host.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

class MacCalendarBridgeTest : public ::testing::Test {
protected:
    // Declared first because host and bridge are both built on it, and so it is destroyed last.
    HostMessenger messenger;
    test::FakeMacCalendarHost host{messenger};
    MethodChannelMacCalendarBridge bridge{&messenger};
};

TEST_F(MacCalendarBridgeTest, CalendarRepliesReadLenientlyButFailOnWrongTexts)
{
    // A null reply reads as no calendars, not as an error.
    host.answerValue(QStringLiteral("calendars"), QVariant());
    EXPECT_TRUE(test::await(bridge.calendars()).isEmpty());

    // The text and the number 7 are skipped, which leaves three of five entries. Only a real
    // boolean true makes a calendar writable: the text "true" and the number 1 both read as false.
    // A null color reads as empty.
    host.answerValue(QStringLiteral("calendars"),
                     QVariantList{QVariantMap{{"id", "a"}, {"title", "Work"}, {"writable", "true"}},
                                  QStringLiteral("not a map"), 7,
                                  QVariantMap{{"id", "b"}, {"writable", 1}, {"color", QVariant()}},
                                  QVariantMap{{"id", "c"}, {"writable", true}}});
    const QList<MacCalendarInfo> calendars = test::await(bridge.calendars());
    ASSERT_EQ(calendars.size(), 3);
    EXPECT_EQ(calendars[0], (MacCalendarInfo{"a", "Work", "", false, "", ""}));
    EXPECT_EQ(calendars[1], (MacCalendarInfo{"b", "", "", false, "", ""}));
    EXPECT_TRUE(calendars[2].writable);

    // Puts a number under one text key at a time. A missing or null text is tolerated, but one of
    // the wrong type fails the whole call instead of skipping the entry.
    for (const char *key : {"id", "title", "source", "color", "time_zone"}) {
        host.answerValue(QStringLiteral("calendars"),
                         QVariantList{QVariantMap{{QString::fromLatin1(key), 5}}});
        EXPECT_THROW(test::await(bridge.calendars()), JsonTypeError) << key;
    }
}

TEST_F(MacCalendarBridgeTest, ThePushedFormKeepsItsKeyOrderAndDropsAnEmptyZone)
{
    const MacCalendarInfo calendar{"a", "Work", "iCloud", true, "#112233", ""};
    // Compared as text, so the order of the keys counts and not just their values. An empty zone
    // leaves the key out altogether; a set one is added at the end.
    EXPECT_EQ(calendar.toServer().dump(),
              R"({"id":"a","title":"Work","source":"iCloud","writable":true,"color":"#112233"})");
    MacCalendarInfo zoned = calendar;
    zoned.timeZone = "Europe/Berlin";
    EXPECT_EQ(zoned.toServer().dump(), R"({"id":"a","title":"Work","source":"iCloud",)"
                                       R"("writable":true,"color":"#112233",)"
                                       R"("time_zone":"Europe/Berlin"})");
}

TEST_F(MacCalendarBridgeTest, EventsAreAskedInUtcAndNonMapsSkipped)
{
    host.answerValue(QStringLiteral("events"),
                     QVariantList{QVariantMap{{"id", "e1"}, {"alerts", QVariantList{10, 20}}},
                                  QStringLiteral("x"),
                                  QVariantMap{{"id", "e2"}, {"all_day", true}}});
    const Instant start = Instant::fromMillis(1'740'816'000'000LL, false); // 2025-03-01 08:00 UTC
    const QList<Json> events = test::await(
        bridge.events({QStringLiteral("a"), QStringLiteral("b")}, start, start.addMicros(1)));
    ASSERT_EQ(events.size(), 2);
    // QVariantMap keeps its keys sorted, so alerts comes before id although the answer above names
    // id first.
    EXPECT_EQ(events[0].dump(), R"({"alerts":[10,20],"id":"e1"})");
    EXPECT_EQ(events[1].dump(), R"({"all_day":true,"id":"e2"})");

    const QVariantMap query = host.callsOf(QStringLiteral("events")).at(0).arguments.toMap();
    EXPECT_EQ(query.value("calendarIds").toList(), (QVariantList{"a", "b"}));
    // A time on a whole millisecond is sent with three decimals. The end lies one microsecond
    // later and takes six, so the extra precision is not rounded away.
    EXPECT_EQ(query.value("start").toString(), QStringLiteral("2025-03-01T08:00:00.000Z"));
    EXPECT_EQ(query.value("end").toString(), QStringLiteral("2025-03-01T08:00:00.000001Z"));

    host.answerValue(QStringLiteral("events"), QVariant());
    EXPECT_TRUE(test::await(bridge.events({}, start, start)).isEmpty());
}

TEST_F(MacCalendarBridgeTest, NullAnswersHaveTheirDefaults)
{
    // No answer to either access question counts as denied, so a silent host is not taken as
    // consent.
    host.answerValue(QStringLiteral("authorizationStatus"), QVariant());
    host.answerValue(QStringLiteral("requestAccess"), QVariant());
    host.answerValue(QStringLiteral("apply"), QVariant());
    EXPECT_EQ(test::await(bridge.authorizationStatus()), QStringLiteral("denied"));
    EXPECT_EQ(test::await(bridge.requestAccess()), QStringLiteral("denied"));
    // A null answer to apply becomes a failed result with a reason rather than an exception, so
    // the caller handles it like other results.
    EXPECT_EQ(test::await(bridge.apply(Json::object())).dump(),
              R"({"status":"failed","reason":"Calendar did not respond."})");

    host.answerValue(QStringLiteral("apply"), QVariantMap{{"status", "applied"}, {"event_id", "e9"}});
    const MacCalendarOp op = MacCalendarOp::fromPayload(Json::parse(
        R"({"id":"op1","kind":"update","calendar_id":"c1","event_id":"e9",
            "payload":{"title":"Prep","alerts":[{"offset_minutes":15}]}})"));
    EXPECT_EQ(test::await(bridge.apply(op.toBridge())).dump(),
              R"({"event_id":"e9","status":"applied"})");
    // Index 1, because the apply answered with null above was call 0.
    const QVariantMap sent = host.callsOf(QStringLiteral("apply")).at(1).arguments.toMap();
    EXPECT_EQ(sent.value("kind"), QVariant("update"));
    EXPECT_EQ(sent.value("event_id"), QVariant("e9"));
    const QVariantMap payload = sent.value("payload").toMap();
    // The nested list and map must survive the conversion from JSON; toLongLong compares the
    // number whatever integer type it arrives as.
    EXPECT_EQ(payload.value("alerts").toList().at(0).toMap().value("offset_minutes").toLongLong(),
              15);
}

TEST_F(MacCalendarBridgeTest, ChannelErrorsReachTheCallerUnchanged)
{
    host.answerError(QStringLiteral("calendars"), QStringLiteral("denied"),
                     QStringLiteral("Orvo doesn't have access to your calendars."));
    // Written as try and catch because code and message are both checked; FAIL covers the case
    // that nothing is thrown.
    try {
        test::await(bridge.calendars());
        FAIL() << "no error";
    } catch (const MacCalendarHostError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("denied"));
        EXPECT_EQ(error.message(), QStringLiteral("Orvo doesn't have access to your calendars."));
    }
    // Not scripted: the host does not serve it.
    EXPECT_THROW(test::await(bridge.requestAccess()), MacCalendarNotImplemented);
    // Without a messenger a call ends like one the host does not serve, so callers need a single
    // handler for both.
    MethodChannelMacCalendarBridge hostless(nullptr);
    EXPECT_THROW(test::await(hostless.authorizationStatus()), MacCalendarNotImplemented);
}

TEST_F(MacCalendarBridgeTest, EveryListenerHearsEachChangeNotice)
{
    MethodChannelMacCalendarBridge second(&messenger);
    int first = 0;
    int other = 0;
    QObject::connect(&bridge, &MacCalendarBridge::changed, [&first] { ++first; });
    // Connected twice on purpose: two connections and two notices make 2 x 2 = 4 calls, against 2
    // for the single connection on the second bridge.
    QObject::connect(&bridge, &MacCalendarBridge::changed, [&first] { ++first; });
    QObject::connect(&second, &MacCalendarBridge::changed, [&other] { ++other; });
    host.sendChanged();
    host.sendChanged();
    // Another method on the same channel must not count as a change.
    messenger.sendToApp(test::FakeMacCalendarHost::channel(), QStringLiteral("somethingElse"));
    EXPECT_TRUE(test::processEventsUntil([&] { return first == 4 && other == 2; }));
    // The wait above ends as soon as the counts are reached. One more round of events lets a
    // surplus notice arrive before the exact checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 4);
    EXPECT_EQ(other, 2);
}

} // namespace
} // namespace orvo
