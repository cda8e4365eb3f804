/*
 * Builds the header, avatar stack, welcome view and typing row as real widgets and checks their
 * texts, sizes and visibility through Qt's object tree; the typing dots are checked as plain
 * numbers. Inner parts are found by type or object name, so those names are part of what is
 * tested. The welcome tests process events after show() so that layout has run before they look.
 */
#include "support/test_bots.h"
#include "ui/chat/timeline/chat_frame_views.h"

#include "ui/design/motion_settings.h"
#include "ui/widgets/bot_avatar.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The order matters: the header joins the names in it, and index 1 is Bo, who serves below as
// recipient and as typing bot.
const QList<BotPtr> kFrameViewsTrio = {test::namedBot(QStringLiteral("a"), QStringLiteral("Ada")),
                                       test::namedBot(QStringLiteral("b"), QStringLiteral("Bo")),
                                       test::namedBot(QStringLiteral("c"), QStringLiteral("Cy"))};

// Searches the whole tree below the widget. isVisibleTo() asks whether a label would show once the
// widget does, so the result does not hang on the window being on screen.
QStringList frameViewsLabelTexts(const QWidget &widget)
{
    QStringList texts;
    for (const QLabel *label : widget.findChildren<QLabel *>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

TEST(ChatFrameViews, TheGroupHeaderNamesItsTeammates)
{
    ChatHeader header;
    header.setInputs({kFrameViewsTrio, nullptr, nullptr, {}, {}, std::nullopt});
    header.resize(700, 80);
    header.show();
    const QStringList texts = frameViewsLabelTexts(header);
    EXPECT_TRUE(texts.contains(QStringLiteral("Ada, Bo, Cy")));
    EXPECT_TRUE(texts.contains(QStringLiteral("3 teammates · send to one at a time")));
    EXPECT_EQ(header.objectName(), QStringLiteral("chat-main-header"));
    // Without a recipient there is no presence label.
    EXPECT_FALSE(header.findChild<QWidget *>(QStringLiteral("chat-header-presence")));
    // Only the first two bots are drawn.
    auto *avatar = header.findChild<HeaderAvatar *>();
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->avatarSize(), 42);
    EXPECT_EQ(avatar->findChildren<BotAvatar *>().size(), 2);

    header.setInputs({kFrameViewsTrio, kFrameViewsTrio[1], nullptr, {}, {}, std::nullopt});
    EXPECT_TRUE(header.findChild<QWidget *>(QStringLiteral("chat-header-presence")));
}

TEST(ChatFrameViews, HeaderAvatarSizes)
{
    // With no size given, one bot yields 38 and an empty list 42; an explicit 30 wins over both.
    EXPECT_EQ(HeaderAvatar({kFrameViewsTrio[0]}, std::nullopt, false).avatarSize(), 38);
    EXPECT_EQ(HeaderAvatar({}, std::nullopt, false).avatarSize(), 42);
    EXPECT_EQ(HeaderAvatar(kFrameViewsTrio, 30, false).avatarSize(), 30);
    HeaderAvatar pair(kFrameViewsTrio, 50, false);
    const QList<BotAvatar *> avatars = pair.findChildren<BotAvatar *>();
    ASSERT_EQ(avatars.size(), 2);
    // In a stack 50 wide the second avatar ends at 18 + 32 = 50, flush with the right edge, so the
    // two overlap by 32 - 18 = 14 pixels.
    EXPECT_EQ(avatars[0]->geometry(), QRect(0, 8, 32, 32));
    EXPECT_EQ(avatars[1]->geometry(), QRect(18, 8, 32, 32));
}

TEST(ChatFrameViews, WelcomeTexts)
{
    struct Case {
        BotPtr recipient;
        bool group;
        QString title;
        QString note;
    };
    // The last case has a recipient as well as the group flag: the flag decides the texts, and the
    // recipient's name does not appear.
    const Case cases[] = {
        {nullptr, false, QStringLiteral("Start a chat"),
         QStringLiteral("Choose a teammate to begin.")},
        {test::namedBot(QStringLiteral("a"), QStringLiteral("Ada"), QStringLiteral("Plans trips.")),
         false, QStringLiteral("Say hello to Ada"), QStringLiteral("Plans trips.")},
        {test::namedBot(QStringLiteral("a"), QStringLiteral("Ada")), false,
         QStringLiteral("Say hello to Ada"), QString()},
        {kFrameViewsTrio[0], true, QStringLiteral("Start the conversation"),
         QStringLiteral("3 teammates in this chat. Choose one recipient below for each message.")},
    };
    for (const Case &c : cases) {
        ChatWelcome welcome;
        welcome.resize(600, 400);
        welcome.setInputs({c.recipient, c.group, kFrameViewsTrio});
        welcome.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(welcome.findChild<QLabel *>(QStringLiteral("chat-welcome-title"))->text(),
                  c.title);
        auto *note = welcome.findChild<QLabel *>(QStringLiteral("chat-welcome-note"));
        EXPECT_EQ(note->text(), c.note);
        // An empty note still counts as visible. The height of 400 matters here, since a compact
        // welcome hides the note.
        EXPECT_TRUE(note->isVisible());
    }
}

TEST(ChatFrameViews, AShortWelcomeIsCompact)
{
    ChatWelcome welcome;
    welcome.setInputs({test::namedBot(QStringLiteral("a"), QStringLiteral("Ada")), false, {}});
    // 139 and 140 lie on either side of the limit: one pixel more ends the compact form and grows
    // the avatar from 30 to 50.
    welcome.resize(600, 139);
    welcome.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(welcome.isCompact());
    EXPECT_FALSE(welcome.findChild<QLabel *>(QStringLiteral("chat-welcome-note"))->isVisible());
    EXPECT_EQ(welcome.findChild<QWidget *>(QStringLiteral("chat-welcome-avatar"))->width(), 30);
    welcome.resize(600, 140);
    QCoreApplication::processEvents();
    EXPECT_FALSE(welcome.isCompact());
    EXPECT_EQ(welcome.findChild<QWidget *>(QStringLiteral("chat-welcome-avatar"))->width(), 50);
}

TEST(ChatFrameViews, ThinkingDotsRiseInTurn)
{
    struct Case {
        int dot;
        double value;
        double shift;
        double opacity;
    };
    const Case cases[] = {
        {0, 0, -1.0, 0.85},  // the first raised and brightest
        {1, 0, 0.65, 0.475}, // a third of a cycle behind
        {2, 0, 0.65, 0.475}, {1, 1.0 / 3, -1.0, 0.85},
        {0, 0.5, 1.2, 0.35}, // half a cycle: lowest and dimmest
    };
    for (const Case &c : cases) {
        // The expected values fit a cosine over one cycle: shift 0.1 - 1.1 cos, opacity 0.6 + 0.25
        // cos. A third of a cycle away the cosine is -0.5, which gives 0.1 + 0.55 = 0.65 and 0.6 -
        // 0.125 = 0.475.
        const ThinkingDot dot = thinkingDot(c.dot, c.value);
        EXPECT_NEAR(dot.shift, c.shift, 1e-9) << c.dot << " at " << c.value;
        EXPECT_NEAR(dot.opacity, c.opacity, 1e-9) << c.dot << " at " << c.value;
    }
}

TEST(ChatFrameViews, TheThinkingRowNamesItsBotAndStaysStillUnderReducedMotion)
{
    ThinkingRow row;
    auto *bubble = row.findChild<QWidget *>(QStringLiteral("chat-typing-indicator"));
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->accessibleName(), QStringLiteral("Teammate is typing"));
    row.setBot(kFrameViewsTrio[1]);
    EXPECT_EQ(bubble->accessibleName(), QStringLiteral("Bo is typing"));

    row.show();
    EXPECT_TRUE(row.isAnimating());
    // The setting is one process-wide object, so it has to be cleared again for later tests. A row
    // that is already showing follows both changes by itself.
    design::MotionSettings::instance().setReducedMotion(true);
    EXPECT_FALSE(row.isAnimating());
    EXPECT_EQ(row.value(), 0);
    design::MotionSettings::instance().setReducedMotion(false);
    EXPECT_TRUE(row.isAnimating());
    row.hide();
    EXPECT_FALSE(row.isAnimating());
}

} // namespace
} // namespace orvo
