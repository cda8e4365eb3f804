/*
 * Checks the rules that IDs must pass before they become part of a request path. Each rule is
 * tried with accepted values, whose returned text is compared, and with refused ones, whose
 * exception must carry the sentence for that kind of ID. Some helpers return the ID as it was,
 * while others encode it or change its case, so the expected text matters as much as the
 * acceptance.
 */
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include "support/gateway_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(GatewayIdentifiers, BotIdRule)
{
    struct Case {
        QString id;
        bool valid;
    };
    // The length limit lies between 63 and 64 characters. A dot, dash or underscore may stand
    // inside an ID but not at its start, which also rules out "." and "..". The trailing newline
    // row guards against a pattern whose end anchor would tolerate one.
    const Case cases[] = {
        {QStringLiteral("a"), true},
        {QStringLiteral("Bot_1.x-y"), true},
        {QString(63, QLatin1Char('b')), true},
        {QString(64, QLatin1Char('b')), false},
        {QStringLiteral(".bot"), false},
        {QStringLiteral("-bot"), false},
        {QStringLiteral("_bot"), false},
        {QStringLiteral("bot/1"), false},
        {QStringLiteral(" bot"), false},
        {QStringLiteral("bot\n"), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
    };
    for (const Case &c : cases) {
        if (c.valid) {
            EXPECT_EQ(control_plane::validateBotId(c.id), c.id);
            EXPECT_EQ(control_plane::botPath(c.id), c.id);
        } else {
            try {
                control_plane::botPath(c.id);
                ADD_FAILURE() << "accepted " << c.id.toStdString();
            } catch (const ControlPlaneException &error) {
                EXPECT_EQ(error.message(), QStringLiteral("This teammate ID is invalid."));
            }
        }
    }
    EXPECT_NE(control_plane::validateBotId(QStringLiteral("Bot")),
              QStringLiteral("bot")); // case kept
}

TEST(GatewayIdentifiers, UuidsAndPathSegments)
{
    // Mixed case passes, and so do zeros at the start of the third and fourth groups, so only the
    // shape counts and not the version or variant digits.
    EXPECT_TRUE(isUuid(QStringLiteral("123e4567-E89B-02d3-0456-426614174000")));
    // The last group has 11 digits here instead of 12.
    EXPECT_FALSE(isUuid(QStringLiteral("123e4567-e89b-12d3-a456-42661417400")));
    EXPECT_FALSE(isUuid(QStringLiteral("123e4567e89b12d3a456426614174000")));
    EXPECT_FALSE(isUuid(QStringLiteral("123e4567-e89b-12d3-a456-426614174000\n")));

    const QString sentence = QStringLiteral("This file name is invalid.");
    // The slash has to become %2F, or one name would split into two path segments.
    EXPECT_EQ(control_plane::pathSegment(QStringLiteral("a b/c"), sentence),
              QStringLiteral("a%20b%2Fc"));
    EXPECT_EQ(control_plane::pathSegment(QStringLiteral("..."), sentence), QStringLiteral("..."));
    // Percent-encoding leaves dots as they are, so "." and ".." have to be refused outright: URL
    // handling may resolve them as path steps. Three dots have no such meaning and pass.
    const QString refused[] = {QString(), QStringLiteral("."), QStringLiteral("..")};
    for (const QString &id : refused) {
        try {
            control_plane::pathSegment(id, sentence);
            ADD_FAILURE() << "accepted " << id.toStdString();
        } catch (const ControlPlaneException &error) {
            EXPECT_EQ(error.message(), sentence);
        }
    }
}

TEST(GatewayIdentifiers, CalendarAndContactIds)
{
    const QString calendarSentence = QStringLiteral("This calendar identifier is invalid.");
    const QString contactSentence = QStringLiteral("This contact ID is invalid.");
    EXPECT_EQ(control_plane::calendarPath(QStringLiteral("evt_1-A")), QStringLiteral("evt_1-A"));
    EXPECT_EQ(control_plane::calendarPath(QString(256, QLatin1Char('a'))),
              QString(256, QLatin1Char('a')));
    // 256 characters pass above and 257 fail here. Unlike bot IDs, calendar IDs may not contain a
    // dot.
    const QString badCalendarIds[] = {QString(), QString(257, QLatin1Char('a')),
                                      QStringLiteral("a.b"), QStringLiteral("a/b"),
                                      QStringLiteral("a\n")};
    for (const QString &id : badCalendarIds)
        EXPECT_EQ(test::localFailure([&] { control_plane::calendarPath(id); }), calendarSentence)
            << id.toStdString();

    // A contact ID has to be a UUID and comes back in lower case, so two spellings of one ID give
    // the same path.
    EXPECT_EQ(control_plane::contactPath(QStringLiteral("123E4567-E89B-12D3-A456-426614174000")),
              QStringLiteral("123e4567-e89b-12d3-a456-426614174000"));
    EXPECT_EQ(test::localFailure([] { control_plane::contactPath(QStringLiteral("contact-1")); }),
              contactSentence);
}

} // namespace
} // namespace orvo
