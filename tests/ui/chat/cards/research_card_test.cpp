/*
 * Tests the research card and the two text helpers beside it, researchMinutesLabel and
 * researchStepBelow. The fixture puts a card on one page of a stacked window and gives it actions
 * whose answers come from Scripted objects. A test sets the next answer, triggers a load through
 * setInputs, the clock or a button, and calls settle before it looks at the card. Time comes from
 * a manual clock, so polling is checked by reading what is pending instead of waiting.
 */
#include "ui/chat/cards/research_card.h"

#include "core/clock.h"
#include "ui/chat/details/details_fakes.h"
#include "ui/chat/research_card_actions.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::details::Scripted;

TEST(ResearchMinutesLabel, ClampsElapsedAndRoundsTheLimit)
{
    // Elapsed time is clamped to between zero and the limit and then rounded down, while the limit
    // is rounded to the nearest minute with halves going up. So 119 of 150 seconds gives 1 of 3,
    // 700 of 600 gives 10 of 10, and -30 gives 0. A zero limit must work as well.
    const struct {
        std::int64_t elapsed;
        std::int64_t limit;
        const char *expected;
    } cases[] = {
        {125, 600, "2 of 10 min"}, {700, 600, "10 of 10 min"}, {0, 90, "0 of 2 min"},
        {-30, 600, "0 of 10 min"}, {59, 60, "0 of 1 min"},     {0, 0, "0 of 0 min"},
        {119, 150, "1 of 3 min"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(researchMinutesLabel(c.elapsed, c.limit), QString::fromUtf8(c.expected))
            << c.elapsed << " of " << c.limit;
}

TEST(ResearchStepBelow, DropsTheRepeatedHeadingOnly)
{
    const std::optional<QString> none;
    // A heading is dropped from the step only when the step ends there or punctuation follows:
    // "Report ready: 3 files" leaves "3 files", but "Report ready now" stays whole. What remains
    // gets a capital first letter, also for a non-ASCII one such as é. Blank or fully repeated
    // steps give nullopt, so no empty line is shown.
    const struct {
        std::optional<QString> heading;
        std::optional<QString> step;
        bool ready;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("Partial report ready"), QStringLiteral("Partial report ready."), true,
         none},
        {QStringLiteral("Report ready"), QStringLiteral("Report ready: 3 files"), true,
         QStringLiteral("3 files")},
        {QStringLiteral("Report ready"), QStringLiteral("Report ready now"), true,
         QStringLiteral("Report ready now")},
        {none, none, false, none},
        {none, QStringLiteral("reading sources"), false, QStringLiteral("Reading sources")},
        {none, QStringLiteral("   "), false, none},
        // The heading does not fit; "Report ready" is tried next.
        {QStringLiteral("Partial report ready"), QStringLiteral("Report ready. saved twice"), true,
         QStringLiteral("Saved twice")},
        {QStringLiteral("Stopped"), QStringLiteral("Stopped: éarly"), false,
         QStringLiteral("Éarly")},
        {QStringLiteral("Report ready"), QStringLiteral("Report ready"), true, none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(researchStepBelow(c.heading, c.step, c.ready), c.expected)
            << c.step.value_or(QStringLiteral("<none>")).toStdString();
}

// The defaults describe a job in progress: 125 of 600 seconds, which the card shows as "2 of 10
// min", and both report files still pending.
ResearchJob job(const QString &state, const QString &md = QStringLiteral("pending"),
                const QString &docx = QStringLiteral("pending"))
{
    ResearchJob made;
    made.botId = QStringLiteral("nova");
    made.state = state;
    made.step = QStringLiteral("Reading and comparing sources");
    made.elapsedSeconds = 125;
    made.timeLimitSeconds = 600;
    made.mdState = md;
    made.docxState = docx;
    // Only the two finished states that can have a report get a report kind; a failed job keeps
    // the default.
    if (state == u"done" || state == u"stopped")
        made.reportKind = QStringLiteral("markdown");
    made.folder = QStringLiteral("research/abc");
    return made;
}

ResearchRef reference(const QString &jobId = QStringLiteral("job-1"))
{
    return ResearchRef{jobId, QStringLiteral("On-call practices"), QStringLiteral("standard"), 900,
                       std::nullopt};
}

// The job id is taken by value because a coroutine keeps its own copy of such a parameter, which
// stays valid while the load is held.
QCoro::Task<std::optional<ResearchJob>> scriptedLoad(Scripted<std::optional<ResearchJob>> *script,
                                                     QStringList *asked, QString jobId)
{
    // Noted before the wait, so a load that is held or fails still counts as asked.
    asked->append(jobId);
    co_return co_await test::details::answer(script);
}

QCoro::Task<> countOpen(int *opened)
{
    ++*opened;
    co_return;
}

// A card inside a window page, over scripted actions on a manual clock.
struct ResearchCardFixture : ::testing::Test {
    ManualClock clock;
    Scripted<std::optional<ResearchJob>> loads;
    Scripted<ResearchJob> stops;
    Scripted<ResearchJob> saves;
    QStringList asked;
    int opened = 0;
    int folders = 0;
    std::shared_ptr<ResearchCardActions> actions = std::make_shared<ResearchCardActions>();
    // Declared after the clock, the scripts and the actions, so it is destroyed before them and
    // the card never outlives what it uses.
    QStackedWidget window;
    QWidget *page = new QWidget;
    QWidget *cover = new QWidget;
    ResearchCard *card = nullptr;

    void SetUp() override
    {
        // The callbacks capture the fixture, and the scripts are read when a call is made, so a
        // test can change an answer after the card has been set up.
        actions->load = [this](QString id) { return scriptedLoad(&loads, &asked, id); };
        actions->stop = [this](QString) { return test::details::answer(&stops); };
        actions->save = [this](QString) { return test::details::answer(&saves); };
        actions->openReport = [this](ResearchRef, ResearchJob) { return countOpen(&opened); };
        actions->showFolder = [this](ResearchJob) { ++folders; };
        // The stack takes ownership of both pages. The first one added becomes the current one, so
        // the card starts out uncovered.
        window.addWidget(page);
        window.addWidget(cover);
        (new QVBoxLayout(page))->addWidget(card = new ResearchCard(clock, page));
        window.resize(640, 400);
        window.show();
    }

    // The answer must be in place before setInputs, since a new job id makes the card load.
    void open(std::optional<ResearchJob> first, const QString &jobId = QStringLiteral("job-1"))
    {
        loads.value = std::move(first);
        card->setInputs({reference(jobId), actions});
        settle();
    }

    void settle() { test::details::afterFrame(); }

    bool shown(const char *key) const
    {
        // A widget that doesn't exist counts as not shown, so callers can ask about any key.
        auto *widget = card->findChild<QWidget *>(QLatin1String(key));
        return widget && widget->isVisibleTo(card);
    }
    QString text(const char *key) const
    {
        // Unlike shown, this needs the label to exist; a hidden label still returns its text.
        return card->findChild<QLabel *>(QLatin1String(key))->text();
    }
    QPushButton *button(const char *key) const
    {
        return card->findChild<QPushButton *>(QLatin1String(key));
    }
};

TEST_F(ResearchCardFixture, ShowsTheActionsThatFitTheJob)
{
    const struct {
        ResearchJob job;
        bool stop, open, folder, save;
    } cases[] = {
        {job(QStringLiteral("writing"), QStringLiteral("written")), true, true, false, false},
        {job(QStringLiteral("running")), true, false, false, false},
        {job(QStringLiteral("done"), QStringLiteral("written"), QStringLiteral("written")), false,
         true, true, false},
        {job(QStringLiteral("done"), QStringLiteral("written")), false, true, true, true},
        {job(QStringLiteral("failed")), false, false, false, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each case gets its own job id, because inputs with the same job would not load again and
        // the card would keep showing the previous case.
        open(c.job, QStringLiteral("job-%1").arg(++n));
        SCOPED_TRACE(c.job.state.toStdString() + " " + c.job.mdState.toStdString() + " " +
                     c.job.docxState.toStdString());
        EXPECT_EQ(shown("research-stop"), c.stop);
        EXPECT_EQ(shown("research-open-report"), c.open);
        EXPECT_EQ(shown("research-show-in-files"), c.folder);
        EXPECT_EQ(shown("research-save-report"), c.save);
    }
}

TEST_F(ResearchCardFixture, ShowsProgressWhileActiveAndTheHeadingOnceFinal)
{
    open(job(QStringLiteral("running")));
    // The accessible name ends with the research size while the job runs, and with the heading
    // once it is final.
    EXPECT_EQ(card->findChild<QFrame *>(QStringLiteral("research-card-job-1"))->accessibleName(),
              QStringLiteral("On-call practices, Standard research"));
    EXPECT_EQ(text("research-minutes"), QStringLiteral("2 of 10 min"));
    auto *bar = card->findChild<QProgressBar *>(QStringLiteral("research-progress"));
    EXPECT_TRUE(bar->isVisibleTo(card));
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("2 of 10 min"));
    EXPECT_EQ(text("research-step"), QStringLiteral("Reading and comparing sources"));
    EXPECT_FALSE(shown("research-heading"));

    ResearchJob partial = job(QStringLiteral("done"), QStringLiteral("written"));
    partial.reportKind = QStringLiteral("partial");
    partial.step = QStringLiteral("Partial report ready.");
    loads.value = partial;
    // The running job left a poll due in 5,000 ms, so this step sets it off and the card picks up
    // the partial result.
    clock.advance(5'000);
    settle();
    EXPECT_EQ(text("research-heading"), QStringLiteral("Partial report ready"));
    // The step "Partial report ready." only repeats the heading, so nothing is left to show below
    // it.
    EXPECT_FALSE(shown("research-step"));
    EXPECT_FALSE(shown("research-progress"));
    EXPECT_FALSE(card->isPolling()) << "a final job is not polled";
    EXPECT_EQ(card->findChild<QFrame *>(QStringLiteral("research-card-job-1"))->accessibleName(),
              QStringLiteral("On-call practices, Partial report ready"));
}

TEST_F(ResearchCardFixture, AnUnknownJobShowsOnlyItsTitleAndDoesNotPoll)
{
    // nullopt is a successful answer that there is no such job, which differs from a failed load:
    // the card gives up instead of trying again.
    open(std::nullopt);
    EXPECT_TRUE(card->isMissing());
    EXPECT_EQ(text("research-title"), QStringLiteral("On-call practices"));
    EXPECT_EQ(text("research-size"), QStringLiteral("Standard research"));
    for (const char *key : {"research-heading", "research-step", "research-minutes",
                            "research-progress", "research-stop", "research-open-report",
                            "research-show-in-files", "research-save-report"})
        EXPECT_FALSE(shown(key)) << key;
    EXPECT_FALSE(card->isPolling());
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(ResearchCardFixture, PollsSlowerWhileCoveredAndAfterFailures)
{
    open(job(QStringLiteral("running")));
    // Comparing the whole list also proves that there is exactly one pending poll. Covering and
    // uncovering the page must replace it, not add a second one.
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{5'000});
    window.setCurrentWidget(cover);
    settle();
    EXPECT_FALSE(card->tickersOn());
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{30'000});
    window.setCurrentWidget(page);
    settle();
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{5'000});

    // A failed load keeps what was shown and polls again.
    loads.failure = ControlPlaneException(QStringLiteral("Down."));
    clock.advance(5'000);
    settle();
    // One load from opening and one from the poll: switching pages changed the delay but asked for
    // nothing.
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(text("research-minutes"), QStringLiteral("2 of 10 min"));
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{5'000});
}

TEST_F(ResearchCardFixture, AnotherJobStartsAfreshAndTheSameJobChangesNothing)
{
    open(job(QStringLiteral("running")));
    // Same job and same actions, so the card must not load again; the list below still has a
    // single entry.
    card->setInputs({reference(), actions});
    settle();
    EXPECT_EQ(asked, QStringList{QStringLiteral("job-1")});

    // Held before the inputs change, so the card can be examined while it has no answer for the
    // second job. Nothing of the first job may remain by then.
    loads.hold();
    card->setInputs({reference(QStringLiteral("job-2")), actions});
    settle();
    EXPECT_EQ(card->job(), std::nullopt);
    EXPECT_EQ(text("research-step"), QStringLiteral("Starting…"));
    EXPECT_EQ(clock.pendingCount(), 0) << "the first job's poll is cancelled";
    loads.value = job(QStringLiteral("queued"));
    loads.release();
    settle();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("job-1"), QStringLiteral("job-2")}));
    EXPECT_EQ(card->job()->state, QStringLiteral("queued"));
}

TEST_F(ResearchCardFixture, StopsOnlyAfterConfirmation)
{
    open(job(QStringLiteral("running")));
    button("research-stop")->click();
    QDialog *dialog = test::details::openDialog(&window, QStringLiteral("research-stop-dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("research-stop-title"))->text(),
              QStringLiteral("Stop this research?"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("research-stop-text"))->text(),
              QStringLiteral("What was found so far is saved."));
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("research-stop-cancel"))->text(),
              QStringLiteral("Keep going"));
    // Declining must not reach the stop action, hence the call count of zero.
    test::details::answerQuestion(&window, QStringLiteral("research-stop"), false);
    settle();
    EXPECT_EQ(stops.calls, 0);

    stops.value = job(QStringLiteral("stopped"), QStringLiteral("written"));
    // Holding the answer keeps the stop under way long enough to see the button disabled.
    stops.hold();
    button("research-stop")->click();
    test::details::answerQuestion(&window, QStringLiteral("research-stop"), true);
    settle();
    EXPECT_EQ(stops.calls, 1);
    EXPECT_FALSE(button("research-stop")->isEnabled()) << "busy while stopping";
    stops.release();
    settle();
    // The job returned by stop is shown directly and ends polling; no further load is needed.
    EXPECT_EQ(text("research-heading"), QStringLiteral("Stopped"));
    EXPECT_TRUE(shown("research-show-in-files"));
    EXPECT_FALSE(card->isPolling());
    button("research-show-in-files")->click();
    button("research-open-report")->click();
    settle();
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(opened, 1);
}

// Fails in one of two ways: with a sentence from the server, which the card shows as it is, or
// with a general error, whose text is replaced by a standard sentence.
QCoro::Task<ResearchJob> failingSave(bool serverSentence)
{
    if (serverSentence)
        throw ControlPlaneException(QStringLiteral("The job is gone."));
    throw std::runtime_error("connection reset");
    // Never reached, but it makes the function a coroutine. Without it the exceptions would leave
    // the call itself instead of coming out where the task is awaited.
    co_return ResearchJob();
}

TEST_F(ResearchCardFixture, AFailedSaveSaysWhyAndEnablesTheButtonAgain)
{
    bool serverSentence = true;
    int calls = 0;
    // Replaced before the card is opened. The flag is captured by reference, so each turn of the
    // loop below selects the failure for its own click.
    actions->save = [&](QString) {
        ++calls;
        return failingSave(serverSentence);
    };
    open(job(QStringLiteral("done"), QStringLiteral("written")));
    for (const auto &[sentence, expected] :
         {std::pair{true, QStringLiteral("The job is gone.")},
          std::pair{false, QStringLiteral("Orvo could not reach the server. Try again.")}}) {
        serverSentence = sentence;
        button("research-save-report")->click();
        settle();
        auto *notice = window.findChild<QLabel *>(QStringLiteral("transient-notice"));
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text(), expected);
        // The button has to come back after a failure, or the second turn of the loop could not
        // click it.
        EXPECT_TRUE(button("research-save-report")->isEnabled());
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(asked.size(), 1) << "the job is not reloaded at once";
}

} // namespace
} // namespace orvo
