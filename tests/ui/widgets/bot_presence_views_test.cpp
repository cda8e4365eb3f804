/*
 * Checks the widgets that show a bot's presence: a text label with a dot, and an avatar with a dot
 * in its corner. Both take their value from a scope object attached to a widget above them, which
 * links them to a snapshot; without one they show unknown. The tests publish states into the
 * fixture's snapshot and read back texts, accessible names, sizes and painted pixels.
 */
#include "ui/widgets/bot_presence_views.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using S = BotPresenceState;

class BotPresenceViewsTest : public ::testing::Test {
protected:
    // Each call replaces the whole presence map with this one bot, so a bot published earlier is
    // no longer known afterwards.
    void publish(S state, const QString &botId = QStringLiteral("bot-ada"))
    {
        snapshot.update({}, true, {{botId, BotPresence(state)}}, botId);
    }

    // Declared before the host so that it is destroyed after it: scopes parented to the host are
    // deleted while their snapshot still exists.
    BotPresenceSnapshot snapshot;
    QWidget host;
};

TEST_F(BotPresenceViewsTest, LabelTextsAndDescriptions)
{
    new BotPresenceScope(&snapshot, &host);
    publish(S::working);
    struct Case {
        std::optional<QString> name;
        const char *text;
        const char *description;
    };
    const Case cases[] = {
        {std::nullopt, "Working", "Bot status: Working"},
        {QStringLiteral("Ada"), "Ada: Working", "Bot status for Ada: Working"},
    };
    for (const Case &c : cases) {
        BotPresenceLabel label(&host);
        label.setInputs({QStringLiteral("bot-ada"), c.name});
        EXPECT_EQ(label.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(label.accessibleName(), QString::fromUtf8(c.description));
        EXPECT_EQ(label.presence().colorValue(), 0xFFFF895Eu);
    }
}

// Two ways to end up unknown: a label with no parent finds no scope, and a label inside a scope
// asks for a bot that the snapshot doesn't list.
TEST_F(BotPresenceViewsTest, LabelOutsideAnyScopeOrForAnUnknownBotIsGreyUnknown)
{
    BotPresenceLabel outside;
    outside.setInputs({QStringLiteral("bot-ada"), QStringLiteral("Ada")});
    EXPECT_EQ(outside.text(), QStringLiteral("Ada: Unknown"));
    EXPECT_EQ(outside.presence().colorValue(), 0xFFA5A5AFu);

    new BotPresenceScope(&snapshot, &host);
    publish(S::working);
    BotPresenceLabel other(&host);
    other.setInputs({QStringLiteral("bot-bo"), std::nullopt});
    EXPECT_EQ(other.text(), QStringLiteral("Unknown"));
}

TEST_F(BotPresenceViewsTest, LabelFollowsTheSnapshotAndTheNearestScope)
{
    new BotPresenceScope(&snapshot, &host);
    // The label sits two levels below the host's scope, so it has to search up through its
    // ancestors, not just its direct parent.
    QWidget overlay(&host);
    BotPresenceLabel label(&overlay);
    label.setInputs({QStringLiteral("bot-ada"), std::nullopt});
    publish(S::working);
    EXPECT_EQ(label.text(), QStringLiteral("Working"));
    publish(S::needsInput);
    EXPECT_EQ(label.text(), QStringLiteral("Waiting for you"));

    // An overlay's own scope over another snapshot wins over the one further up.
    BotPresenceSnapshot overlaySnapshot;
    overlaySnapshot.update({}, true, {{QStringLiteral("bot-ada"), BotPresence(S::idle)}},
                           std::nullopt);
    auto *overlayScope = new BotPresenceScope(&overlaySnapshot, &overlay);
    // The new scope was added after the label had settled on the outer one. Moving the label out
    // and back makes it search again from its parent upwards.
    label.setParent(&host);
    label.setParent(&overlay);
    EXPECT_EQ(label.text(), QStringLiteral("Idle"));

    // When that scope goes, the one above takes over again.
    delete overlayScope;
    // No reparenting this time: deleting the scope alone must send the label back to the host's
    // snapshot, whose last published state was needsInput. The deletion also comes before the
    // overlay's snapshot goes out of scope.
    EXPECT_EQ(label.text(), QStringLiteral("Waiting for you"));
}

TEST_F(BotPresenceViewsTest, LabelIsNoWiderThanItsTextAndElidesWhenNarrow)
{
    new BotPresenceScope(&snapshot, &host);
    publish(S::available);
    BotPresenceLabel label(&host);
    label.setInputs({QStringLiteral("bot-ada"), QStringLiteral("Ada")});
    // Dot, gap and the text's advance rounded up to a whole pixel.
    const double advance = QFontMetricsF(label.font()).horizontalAdvance("Ada: Available");
    // Together the two bounds allow only the next whole pixel. An advance of 74.3, say, needs at
    // least 88.3 and less than 89.3, so 89.
    EXPECT_GE(label.sizeHint().width(), 7 + 7 + advance);
    EXPECT_LT(label.sizeHint().width(), 7 + 7 + advance + 1);
    EXPECT_EQ(label.font().pixelSize(), 11);
    EXPECT_EQ(label.font().weight(), QFont::Medium);

    label.resize(40, label.sizeHint().height());
    const QImage narrow = label.grab().toImage();
    EXPECT_EQ(narrow.width(), 40 * narrow.devicePixelRatio());
    // The dot is drawn in the presence colour at the start of the row.
    const QColor dot = narrow.pixelColor(3, narrow.height() / 2);
    // Pixel 3 lies inside the dot, which is 7 wide and starts at the left edge, so the colour is
    // expected to be pure.
    EXPECT_EQ(dot.rgba(), 0xFF78D2B4u);
}

TEST_F(BotPresenceViewsTest, LabelAtItsSizeHintShowsItsWholeText)
{
    // "Working" at this font is 36.4 pixels wide: a width of its rounded advance elided it to
    // "Worki…" in a header with room to spare.
    new BotPresenceScope(&snapshot, &host);
    for (const S state : {S::working, S::idle, S::offline, S::available, S::needsInput}) {
        publish(state);
        for (const std::optional<QString> &name :
             {std::optional<QString>(), std::optional(QStringLiteral("Ada"))}) {
            BotPresenceLabel label(&host);
            label.setInputs({QStringLiteral("bot-ada"), name});
            // Takes off the 7 pixel dot and the 7 pixel gap, leaving what the text gets when the
            // label has its hinted width. Eliding to that width must return the text unchanged.
            const int textWidth = label.sizeHint().width() - 7 - 7;
            EXPECT_EQ(label.fontMetrics().elidedText(label.text(), Qt::ElideRight, textWidth),
                      label.text());
        }
    }
}

TEST_F(BotPresenceViewsTest, PresenceAvatarDotCarriesKeyTooltipAndDescription)
{
    new BotPresenceScope(&snapshot, &host);
    publish(S::working);
    auto *avatar = new QWidget;
    avatar->setFixedSize(40, 40);
    BotPresenceAvatar decorated(avatar, &host);
    decorated.setInputs(
        {QStringLiteral("bot-ada"), QStringLiteral("Ada"), QColor::fromRgba(0xFF1B1C20)});
    // The dot's object name ends in the bot id given to setInputs, so it can be found only after
    // that call.
    QWidget *dot = decorated.findChild<QWidget *>(QStringLiteral("bot-presence-dot-bot-ada"));
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Ada \u00B7 Working"));
    EXPECT_EQ(dot->accessibleName(), QStringLiteral("Bot status for Ada: Working"));
    EXPECT_EQ(decorated.size(), QSize(40, 40));
    // 29 + 11 = 40, so the dot sits flush in the bottom right corner of the 40 pixel avatar.
    EXPECT_EQ(dot->geometry(), QRect(29, 29, 11, 11));
    EXPECT_EQ(avatar->parentWidget(), &decorated);

    // The ring in the caller's colour around the presence colour.
    const QImage picture = dot->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    // (5, 5) is the centre of the 11 pixel dot and (5, 1) lies in its ring. The grabbed image is
    // in device pixels, hence the multiplication by the ratio.
    EXPECT_EQ(picture.pixelColor(QPoint(5, 5) * ratio).rgba(), 0xFFFF895Eu);
    EXPECT_EQ(picture.pixelColor(QPoint(5, 1) * ratio).rgba(), 0xFF1B1C20u);

    // The same dot widget must update its tooltip and its paint in place.
    publish(S::offline);
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Ada \u00B7 Offline"));
    EXPECT_EQ(dot->grab().toImage().pixelColor(QPoint(5, 5) * ratio).rgba(), 0xFFA5A5AFu);
}

TEST_F(BotPresenceViewsTest, PresenceAvatarWithoutScopeShowsUnknown)
{
    auto *avatar = new QWidget;
    avatar->setFixedSize(24, 24);
    BotPresenceAvatar decorated(avatar);
    decorated.setInputs({QStringLiteral("b1"), QStringLiteral("Bo"), QColor::fromRgba(0xFF2B2929)});
    QWidget *dot = decorated.findChild<QWidget *>(QStringLiteral("bot-presence-dot-b1"));
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Bo \u00B7 Unknown"));
    EXPECT_EQ(decorated.presence().state(), S::unknown);
}

} // namespace
} // namespace orvo
