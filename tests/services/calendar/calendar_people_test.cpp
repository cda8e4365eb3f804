/*
 * Checks how the people on a calendar event are read and shown, from server JSON or typed text to
 * invitees, and from codes and minute offsets to display text. Both input routes end in the same
 * invitee type with a lowercased address, but they treat bad names differently: server data is cut
 * to fit, typed names are dropped. Parsers signal unusable input with an empty optional, so the
 * tests look at that before reading fields. No state is shared between the tests, so their order
 * does not matter.
 */
#include "services/calendar/calendar_people.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CalendarPeople, ReadsInviteesFromTheServer)
{
    const auto invitee = CalendarInvitee::fromJson(
        Json::parse(R"({"email":"Jane.Doe@Example.COM","status":"accepted"})"));
    ASSERT_TRUE(invitee);
    EXPECT_EQ(invitee->email, QStringLiteral("jane.doe@example.com"));
    EXPECT_TRUE(invitee->name.isEmpty());
    // The JSON has no managed member, and its absence reads as true.
    EXPECT_TRUE(invitee->managed);
    EXPECT_TRUE(invitee->comment.isEmpty());
    EXPECT_EQ(invitee->reason, std::nullopt);

    // The two limits act differently: a reason of 121 characters is dropped whole, while a name of
    // 300 is shortened to 200.
    Json long_ = Json::parse(R"({"email":"a@b.io","status":"needs_action"})");
    long_["reason"] = std::string(121, 'r');
    long_["name"] = std::string(300, 'n');
    const auto cut = CalendarInvitee::fromJson(long_);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->reason, std::nullopt);
    EXPECT_EQ(cut->name.size(), 200);

    const auto waiting = CalendarInvitee::fromJson(
        Json::parse(R"({"email":"a@b.io","status":"needs_action","reason":"waiting to send"})"));
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->isWaiting());
    // The copy keeps the waiting reason and changes the status alone, which shows that isWaiting
    // depends on both.
    CalendarInvitee accepted = *waiting;
    accepted.status = QStringLiteral("accepted");
    EXPECT_FALSE(accepted.isWaiting());
    // Status and reason are set on this invitee, yet neither is written back.
    EXPECT_EQ(json::dumpCompact(waiting->toJson()), QByteArray(R"({"email":"a@b.io"})"));

    const auto organizer =
        CalendarOrganizer::fromJson(Json::parse(R"({"email":"o@example.com","self":true})"));
    ASSERT_TRUE(organizer);
    EXPECT_TRUE(organizer->self);
    // Only a JSON boolean counts for self: the number 1 reads as false, and the organizer is still
    // returned.
    EXPECT_FALSE(
        CalendarOrganizer::fromJson(Json::parse(R"({"email":"o@example.com","self":1})"))->self);
}

TEST(CalendarPeople, ParsesTypedInvitees)
{
    // A nullopt email means the piece must be refused, and its name column is then unused. A
    // zero-width space shows the difference in strictness: inside the address it rejects the
    // piece, inside the name it only empties the name.
    const struct {
        const char *piece;
        std::optional<const char *> email;
        const char *name;
    } cases[] = {
        {"Jane Doe <JANE@example.com>", "jane@example.com", "Jane Doe"},
        {"  \"Jane Doe\"   <jane@example.com> ", "jane@example.com", "Jane Doe"},
        {"jane@example.com", "jane@example.com", ""},
        {"jane\u200B@example.com", std::nullopt, ""},
        {"Ja\u200Bne <jane@example.com>", "jane@example.com", ""},
        {"Jane <jane@example>", std::nullopt, ""},
        {"Jane <>", std::nullopt, ""},
    };
    for (const auto &row : cases) {
        const auto invitee = parseInvitee(QString::fromUtf8(row.piece));
        // Stopping here on a mismatch keeps the dereference of row.email below valid, since past
        // this point both optionals are filled or both are empty.
        ASSERT_EQ(invitee.has_value(), row.email.has_value()) << row.piece;
        if (!invitee)
            continue;
        EXPECT_EQ(invitee->email, QString::fromUtf8(*row.email)) << row.piece;
        EXPECT_EQ(invitee->name, QString::fromUtf8(row.name)) << row.piece;
        EXPECT_EQ(invitee->status, QStringLiteral("needs_action"));
        EXPECT_TRUE(invitee->managed);
    }
    // One character over the limit of 200 loses the whole name but keeps the address, unlike the
    // server route above, which shortens it.
    const QString longName = QString(201, u'n') + QStringLiteral(" <a@b.io>");
    EXPECT_TRUE(parseInvitee(longName)->name.isEmpty());

    const auto three = parseInviteeList(QStringLiteral("a@x.io; b@y.io\nc@z.io"));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3);
    EXPECT_EQ(three->at(2).email, QStringLiteral("c@z.io"));
    // One bad piece fails the whole list, so the two good addresses are not returned on their own.
    EXPECT_EQ(parseInviteeList(QStringLiteral("a@x.io, nobody, c@z.io")), std::nullopt);
    // Text made only of separators and blanks yields nullopt, not an empty list.
    EXPECT_EQ(parseInviteeList(QStringLiteral(" ; ,\n ")), std::nullopt);
    EXPECT_EQ(parseInviteeList(QString()), std::nullopt);
    // A carriage return alone does not separate: the one piece holds two addresses.
    EXPECT_EQ(parseInviteeList(QStringLiteral("a@x.io\rb@y.io")), std::nullopt);
    // Pieces are trimmed and empty ones dropped, such as those between the two commas and between
    // the semicolon and the newline.
    EXPECT_EQ(splitInviteeList(QStringLiteral(" a ,, b;\n c ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(CalendarPeople, InviteeAddresses)
{
    // The part before the @ may hold 64 characters but not 65, and may contain accented letters,
    // which the domain may not. Spaces around the address are tolerated, but a trailing tab is
    // not. The domain needs a dot and more than one letter after it.
    const struct {
        QString address;
        bool valid;
    } cases[] = {
        {QStringLiteral("a@example.c"), false},
        {QStringLiteral("a@examplecom"), false},
        {QStringLiteral("a@b@example.com"), false},
        {QStringLiteral("a b@example.com"), false},
        {QString(65, u'a') + QStringLiteral("@example.com"), false},
        {QString(64, u'a') + QStringLiteral("@example.com"), true},
        {QStringLiteral("  a@example.com  "), true},
        {QStringLiteral("a@example.com\t"), false},
        {QStringLiteral("jos\u00E9@example.com"), true},
        {QStringLiteral("a@ex\u00E4mple.com"), false},
    };
    for (const auto &row : cases)
        EXPECT_EQ(isInviteeEmail(row.address), row.valid) << row.address.toStdString();
}

TEST(CalendarPeople, BlockMessages)
{
    // Having no code means nothing blocks the invitation, so there is no message either.
    EXPECT_EQ(inviteBlockMessage(std::nullopt), std::nullopt);
    // The last row stands for a code the function does not know, which gets a general sentence
    // instead of an empty result.
    const struct {
        const char *code;
        const char *message;
    } cases[] = {
        {"no_sender", "Invitations need a bot email address."},
        {"sending_paused", "Sending email is paused."},
        {"not_organizer", "Only the organizer can change who is invited."},
        {"mac_app_update_required", "Update Orvo on your Mac to invite people to its events."},
        {"read_only", "This calendar is read-only."},
        {"something_new", "Invitations aren't available for this event."},
    };
    for (const auto &row : cases)
        EXPECT_EQ(inviteBlockMessage(QString::fromLatin1(row.code)),
                  QString::fromLatin1(row.message));
}

TEST(CalendarPeople, Alerts)
{
    // The repeated 10, the out-of-range 50000, the string "20" and the bare 7 are skipped without
    // failing the list. That leaves 10, 30, 60, 90, 120 and 240, and the cap of five then drops
    // 240.
    const auto offsets = parseAlerts(Json::parse(
        R"([{"offset_minutes":10},{"offset_minutes":10},{"offset_minutes":50000},
            {"offset_minutes":"20"},7,{"offset_minutes":30},{"offset_minutes":60},
            {"offset_minutes":90},{"offset_minutes":120},{"offset_minutes":240}])"));
    EXPECT_EQ(offsets, (QList<int>{10, 30, 60, 90, 120}));
    // A lone object is not a list, so the result is nullopt and not an empty list.
    EXPECT_EQ(parseAlerts(Json::parse(R"({"offset_minutes":10})")), std::nullopt);

    // A label uses the largest unit that divides the offset evenly: 900 is 15 hours, but 90 stays
    // in minutes. All-day events count from midnight, so -540 is nine hours into the day, 9 AM,
    // and 900 is fifteen hours before it, 9 AM the day before. Other all-day offsets, like 1, fall
    // back to the plain wording.
    const struct {
        int minutes;
        bool allDay;
        const char *label;
    } cases[] = {
        {15, false, "15 minutes before"},    {60, false, "1 hour before"},
        {120, false, "2 hours before"},      {1440, false, "1 day before"},
        {10080, false, "1 week before"},     {20160, false, "2 weeks before"},
        {90, false, "90 minutes before"},    {-30, false, "30 minutes after"},
        {0, false, "At time of event"},      {900, false, "15 hours before"},
        {-540, false, "9 hours after"},      {-540, true, "On the day at 9 AM"},
        {900, true, "1 day before at 9 AM"}, {1, true, "1 minute before"},
    };
    for (const auto &row : cases)
        EXPECT_EQ(alertLabel(row.minutes, row.allDay), QString::fromLatin1(row.label))
            << row.minutes;
    // Zero takes the plural form.
    EXPECT_EQ(pluralCount(0, QStringLiteral("calendar")), QStringLiteral("0 calendars"));
    EXPECT_EQ(pluralCount(1, QStringLiteral("calendar")), QStringLiteral("1 calendar"));
}

} // namespace
} // namespace orvo
