/*
 * Checks that alert and research cards ask for enough height at several widths. Each card is given
 * exactly the height it measured for a width, and after a frame the positions of its visible parts
 * are compared with that height and with each other. Wrapped labels are also checked against the
 * height their own text needs. The research card goes through this twice, before and after its job
 * arrives, with a scripted loader holding the answer back in between.
 */
#include "ui/chat/cards/owner_alert_card.h"
#include "ui/chat/cards/research_card.h"

#include "core/clock.h"
#include "ui/chat/details/details_fakes.h"
#include "ui/chat/research_card_actions.h"
#include "ui/design/theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

using test::details::Scripted;

// The parts a card draws in its one column, from top to bottom, in card coordinates.
QList<QRect> columnParts(QWidget *card)
{
    QList<QRect> parts;
    // The search covers nested children too. Plain containers are left out by the type check
    // below, since they would overlap the parts inside them.
    for (QWidget *child : card->findChildren<QWidget *>()) {
        if (!child->isVisibleTo(card) || child->objectName() == u"chat-card-icon")
            continue;
        if (!qobject_cast<QLabel *>(child) && !qobject_cast<QAbstractButton *>(child) &&
            !qobject_cast<QProgressBar *>(child))
            continue;
        // A child's position is relative to its own parent, so nested parts must be mapped to the
        // card before they can be compared.
        parts.append(QRect(child->mapTo(card, QPoint(0, 0)), child->size()));
    }
    // Children are not found in visual order, and the caller compares neighbours.
    std::sort(parts.begin(), parts.end(),
              [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
    return parts;
}

// The row gives the card exactly the height the card measured; everything it paints must fit
// in it, each wrapped label at least as tall as its text needs, none over the next.
void expectHoldsItsContent(QWidget *card, int width, const char *what)
{
    const int measured = card->heightForWidth(width);
    card->setGeometry(0, 0, width, measured);
    test::details::afterFrame();
    const QList<QRect> parts = columnParts(card);
    ASSERT_FALSE(parts.isEmpty()) << what;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // QRect::bottom() is the last row inside the rectangle, top + height - 1. In a card 100
        // high, a part may reach row 99.
        EXPECT_LE(parts[i].bottom(), measured - 1) << what << " at " << width << ", part " << i;
        // Parts with different left edges may stand side by side and share rows, so only those
        // with the same edge are compared.
        if (i > 0 && parts[i].left() == parts[i - 1].left()) {
            EXPECT_GE(parts[i].top(), parts[i - 1].bottom())
                << what << " at " << width << ", parts " << i - 1 << " and " << i;
        }
    }
    // A label can lie inside the card and still cut off its text, so each wrapped one is measured
    // again at the width it really got.
    for (QLabel *label : card->findChildren<QLabel *>())
        if (label->isVisibleTo(card) && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << what << " at " << width << ": " << label->text().toStdString();
        }
}

// The message is long enough to wrap, and the sms state is left to the caller.
OwnerAlert longAlert(const QString &sms)
{
    OwnerAlert alert;
    alert.alertId = QStringLiteral("al-long");
    alert.kind = QStringLiteral("alert");
    alert.title = QStringLiteral("Sign-ups dropped");
    alert.message = QStringLiteral("Weekly sign-ups fell 31% against last week, mostly from the "
                                   "EU landing page after the pricing change went live.");
    alert.push = QStringLiteral("sent");
    alert.sms = sms;
    return alert;
}

ResearchJob partialReport()
{
    ResearchJob job;
    job.botId = QStringLiteral("nova");
    job.state = QStringLiteral("done");
    job.reportKind = QStringLiteral("partial");
    job.step = QStringLiteral("Partial report ready. Some sources could not be opened, so the "
                              "comparison leaves out two venues.");
    job.elapsedSeconds = 240;
    job.timeLimitSeconds = 300;
    job.mdState = QStringLiteral("written");
    job.docxState = QStringLiteral("pending");
    job.folder = QStringLiteral("research/venues");
    return job;
}

// The parameter is the card width in pixels. The theme is applied before a test creates its card,
// so fonts and spacing are in place when it measures.
struct CardHeights : ::testing::TestWithParam<int> {
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
    QWidget host;
};

TEST_P(CardHeights, AnAlertCardHoldsItsWrappedLines)
{
    host.resize(800, 600);
    host.show();
    for (const QString &sms : {QStringLiteral("unavailable"), QStringLiteral("opted_out")}) {
        auto *card = new OwnerAlertCard(&host);
        card->setInputs({longAlert(sms), [] {}, {}});
        card->show();
        expectHoldsItsContent(card, GetParam(), "alert");
        // The host would delete the card only at the end of the test; deleting it here leaves the
        // next one alone in the host.
        delete card;
    }
}

// The card is first measured while its job loads (title and size only); the loaded job adds a
// heading, a long step and a button, and the measure must follow.
TEST_P(CardHeights, AResearchCardMeasuredBeforeItsJobFollowsTheLoadedJob)
{
    ManualClock clock;
    Scripted<std::optional<ResearchJob>> loads;
    loads.value = partialReport();
    // Must come before the card gets its actions, or the load could be answered before the first
    // measurement.
    loads.hold();
    auto actions = std::make_shared<ResearchCardActions>();
    actions->load = [&loads](QString) { return test::details::answer(&loads); };
    host.resize(800, 600);
    host.show();
    auto *card = new ResearchCard(clock, &host);
    card->setInputs({ResearchRef{QStringLiteral("job-partial"),
                                 QStringLiteral("Offsite venues in Gothenburg for forty people "
                                                "with a room for workshops"),
                                 QStringLiteral("quick"), 300, std::nullopt},
                     actions});
    card->show();
    expectHoldsItsContent(card, GetParam(), "research, loading");
    loads.release();
    test::details::afterFrame();
    // Same card and same width as before, so a height remembered from the loading state would fail
    // here.
    expectHoldsItsContent(card, GetParam(), "research, loaded");
    // The card uses the clock and the loader, both locals of this test. The host outlives them, so
    // leaving the deletion to it would be too late.
    delete card;
}

// Runs both tests at each width; all of them fit in the 800 pixel wide host.
INSTANTIATE_TEST_SUITE_P(Widths, CardHeights, ::testing::Values(180, 260, 360, 560));

} // namespace
} // namespace orvo
