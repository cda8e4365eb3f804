/*
 * Checks rules of the home frame that can be asked as static functions, with no widget built and
 * no window shown: widths, texts, colours and the choice of header. Tables of cases hold the
 * values at and around each limit, so a limit that moves by one shows up as a failed row. Some of
 * the same numbers, such as the 240 pixel sidebar and the card's top of 44, are met again in the
 * tests that run a whole home.
 */
#include "ui/home/frame/account_footer.h"
#include "ui/home/frame/client_update_banner.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/frame/sidebar_resize_handle.h"
#include "ui/home/frame/storage_banner.h"
#include "ui/home/frame/storage_meter.h"
#include "ui/home/frame/workspace_top_bar.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// One minute in microseconds, the unit of the ages below.
constexpr std::int64_t kFrameRulesMinute = 60'000'000;

TEST(FrameRules, WidthForWindow)
{
    struct Case {
        double chosen;
        double window;
        double shown;
    };
    // From 640 on, the shown width is the chosen one held between 240 and the smaller of 480 and
    // the window less 400. The 400 are the page's 320, the rail's 68 and the handle's 12, so a
    // window of 700 leaves at most 300 and one of 879 leaves 479.
    const Case cases[] = {
        {288, 639, 0},    // too narrow for any sidebar
        {480, 640, 240},  // the smallest window with a sidebar shows the smallest width
        {240, 640, 240},  //
        {400, 700, 300},  // the page keeps its 320 pixels
        {350, 700, 300},  //
        {200, 700, 240},  // never below 240
        {240, 1280, 240}, // a wide window shows any chosen width
        {333, 1280, 333}, //
        {480, 1280, 480}, //
        {600, 1280, 480}, // never above 480
        {480, 880, 480},  // from 880 on the whole range fits
        {480, 879, 479},  //
    };
    for (const Case &c : cases)
        EXPECT_EQ(SidebarResizeHandle::widthForWindow(c.chosen, c.window), c.shown)
            << c.chosen << " in " << c.window;
}

TEST(FrameRules, StorageUpdatedText)
{
    // Ages are counted back from this fixed instant, so the results don't depend on when the test
    // runs.
    const Instant now = Instant::fromMicros(1'800'000'000'000'000, true);
    struct Case {
        std::optional<std::int64_t> ageMicros;
        const char *text;
    };
    // Units are cut off, not rounded: 59 minutes and 59 seconds still read as 59 min, and 119
    // minutes as 1 h. Hours are the largest unit, so two days and an hour read as 49 h.
    const Case cases[] = {
        {std::nullopt, "not measured yet"},
        {0, "updated just now"},
        {kFrameRulesMinute - 1, "updated just now"},
        {-5 * kFrameRulesMinute, "updated just now"}, // measured in the future
        {kFrameRulesMinute, "updated 1 min ago"},
        {59 * kFrameRulesMinute + 59'000'000, "updated 59 min ago"},
        {60 * kFrameRulesMinute, "updated 1 h ago"},
        {119 * kFrameRulesMinute, "updated 1 h ago"},
        {120 * kFrameRulesMinute, "updated 2 h ago"},
        {49 * 60 * kFrameRulesMinute, "updated 49 h ago"},
    };
    for (const Case &c : cases) {
        AccountStorage storage;
        // Without an age the time of measuring stays unset. A negative age puts it after now: -5
        // minutes becomes now plus 5 minutes.
        if (c.ageMicros)
            storage.measuredAt = now.addMicros(-*c.ageMicros);
        EXPECT_EQ(StorageMeter::updatedText(storage, now), QString::fromUtf8(c.text));
    }
}

TEST(FrameRules, StorageLevelColours)
{
    // Critical and full share one colour, so the colour alone doesn't tell them apart; the
    // banner's message does when the limit is enforced.
    EXPECT_EQ(StorageMeter::colorFor(StorageLevel::ok).rgba(), 0xFFA5A5AFu);
    EXPECT_EQ(StorageMeter::colorFor(StorageLevel::warning).rgba(), 0xFFFF895Eu);
    EXPECT_EQ(StorageMeter::colorFor(StorageLevel::critical).rgba(), 0xFFE98779u);
    EXPECT_EQ(StorageMeter::colorFor(StorageLevel::full).rgba(), 0xFFE98779u);
}

TEST(FrameRules, StorageBannerMessage)
{
    struct Case {
        StorageLevel level;
        bool enforced;
        const char *message;
    };
    // The enforced flag matters at the full level alone: with it the text says that new files
    // can't be saved, without it the text is the one for critical. The percentage appears only in
    // the warning text.
    const Case cases[] = {
        {StorageLevel::warning, false, "Storage is 85% full (8.5 GB of 10 GB)."},
        {StorageLevel::warning, true, "Storage is 85% full (8.5 GB of 10 GB)."},
        {StorageLevel::full, true,
         "Storage full: 8.5 GB of 10 GB used. New files can't be saved. Delete files to free "
         "space."},
        {StorageLevel::full, false,
         "Storage is almost full (8.5 GB of 10 GB). Delete files to keep saving."},
        {StorageLevel::critical, true,
         "Storage is almost full (8.5 GB of 10 GB). Delete files to keep saving."},
    };
    for (const Case &c : cases) {
        AccountStorage storage;
        storage.usedLabel = QStringLiteral("8.5 GB");
        storage.limitLabel = QStringLiteral("10 GB");
        // The percentage stays at 85 for each level, full included, so the wording has to follow
        // the level and not the number.
        storage.percent = 85;
        storage.level = c.level;
        storage.enforced = c.enforced;
        EXPECT_EQ(StorageBanner::message(storage), QString::fromUtf8(c.message));
    }
}

TEST(FrameRules, UpdateBannerMessage)
{
    EXPECT_EQ(ClientUpdateReadyBanner::message(QStringLiteral("2.1.0"), 57),
              QStringLiteral("Orvo 2.1.0 (build 57) is ready. Restart to finish updating."));
}

TEST(FrameRules, VoiceCallLabel)
{
    struct Case {
        std::optional<QString> owner;
        std::optional<QString> partner;
        const char *label;
    };
    // The bot on screen is bot-a in each case. Without an owner the label offers a new call, even
    // if a partner's name is given. A call owned by bot-a leads to the history, and a call owned
    // by another bot leads to that call, named when the partner is known.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Start voice call"},
        {std::nullopt, QStringLiteral("Nova"), "Start voice call"},
        {QStringLiteral("bot-a"), QStringLiteral("Ada"), "Open call history"},
        {QStringLiteral("bot-b"), QStringLiteral("Nova"), "Open active call with Nova"},
        {QStringLiteral("bot-b"), std::nullopt, "Open active call"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HomeFrame::voiceCallLabel(c.owner, QStringLiteral("bot-a"), c.partner),
                  QString::fromUtf8(c.label));
}

TEST(FrameRules, HeaderAndCallCardBySection)
{
    using H = HomeFrame::Header;
    struct Case {
        OrvoSection section;
        bool bot;
        bool group;
        H header;
        int cardTop;
    };
    // In the bots section the bot's own header needs a bot and no group; otherwise the top bar
    // shows. The card's top is 44 there, or 76 for a group. In the other sections it is 68
    // whatever the header, and the last row shows that the group flag doesn't count there.
    const Case cases[] = {
        {OrvoSection::bots, true, false, H::botWorkspace, 44},
        {OrvoSection::bots, true, true, H::orvoTopBar, 76},
        {OrvoSection::bots, false, false, H::orvoTopBar, 44},
        {OrvoSection::account, true, false, H::orvoTopBar, 68},
        {OrvoSection::settings, true, false, H::orvoTopBar, 68},
        {OrvoSection::home, false, false, H::orvoTopBar, 68},
        {OrvoSection::files, true, false, H::none, 68},
        {OrvoSection::contacts, true, false, H::none, 68},
        {OrvoSection::calendar, true, false, H::none, 68},
        {OrvoSection::scheduledTasks, true, false, H::none, 68},
        {OrvoSection::activity, true, true, H::none, 68},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HomeFrame::headerFor(c.section, c.bot, c.group), c.header)
            << int(c.section) << c.bot << c.group;
        // The card's place doesn't depend on whether a bot is chosen, so callCardTop isn't told.
        EXPECT_EQ(HomeFrame::callCardTop(c.section, c.group), c.cardTop) << int(c.section);
    }
}

TEST(FrameRules, TopBarTurnsNarrowOnlyWithTrailingContent)
{
    struct Case {
        double width;
        bool trailing;
        double scale;
        bool narrow;
    };
    // The limit is 360 pixels times the scale: 360 at 1, 540 at 1.5 and 720 at 2. A width equal to
    // the limit is not narrow. Without trailing content the bar isn't narrow even at width 0.
    const Case cases[] = {
        {359, true, 1, true},   {360, true, 1, false},   {100, false, 1, false},
        {0, false, 2, false},   {719, true, 2, true},    {720, true, 2, false},
        {539, true, 1.5, true}, {540, true, 1.5, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WorkspaceTopBar::isNarrow(c.width, c.trailing, c.scale), c.narrow)
            << c.width << " " << c.trailing << " " << c.scale;
}

TEST(FrameRules, AccountLabelAndInitial)
{
    struct Case {
        QString userName;
        std::optional<QString> displayName;
        QString label;
        QString initial;
    };
    // The display name goes first, with the space around it removed; if nothing is left of it, the
    // user name is used. When both are empty the label is empty and the initial is a question
    // mark.
    const Case cases[] = {
        {QStringLiteral("ada"), std::nullopt, QStringLiteral("ada"), QStringLiteral("A")},
        {QStringLiteral("ada"), QStringLiteral("  Grace Hopper "), QStringLiteral("Grace Hopper"),
         QStringLiteral("G")},
        {QStringLiteral("ada"), QStringLiteral(" \t "), QStringLiteral("ada"), QStringLiteral("A")},
        {QString(), std::nullopt, QString(), QStringLiteral("?")},
        {QString(), QStringLiteral("   "), QString(), QStringLiteral("?")},
        {QStringLiteral("émile"), std::nullopt, QStringLiteral("émile"), QStringLiteral("É")},
        // A letter with a combining mark is one character; so is a flag of two code points.
        {QStringLiteral("e\u0301mile"), std::nullopt, QStringLiteral("e\u0301mile"),
         QStringLiteral("E\u0301")},
        {QStringLiteral("\U0001F1EB\U0001F1F7x"), std::nullopt,
         QStringLiteral("\U0001F1EB\U0001F1F7x"), QStringLiteral("\U0001F1EB\U0001F1F7")},
    };
    for (const Case &c : cases) {
        // The initial is made from the finished label, not from the user name, so it matches the
        // name on show: Grace Hopper gives G although the user name is ada.
        const QString label = OrvoAccountFooter::label(c.userName, c.displayName);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(OrvoAccountFooter::initial(label), c.initial);
    }
}

TEST(FrameRules, StorageBarFill)
{
    struct Case {
        std::int64_t percent;
        double fill;
    };
    // The fill is the percentage over 100, held between 0 and 1, so -20 draws an empty bar and 130
    // a full one.
    const Case cases[] = {{0, 0}, {-20, 0}, {42, 0.42}, {100, 1}, {130, 1}};
    // Compared with a small tolerance, since 0.42 has no exact binary form and may differ in the
    // last bits by how it was computed.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(AccountMenuStorage::fillFraction(c.percent), c.fill) << c.percent;
}

} // namespace
} // namespace orvo
