#include "page_fixture.h"

#include "ui/account_pages/page_frame.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo::test {
namespace {

// A page of one button and a list of keyed rows, each showing its text.
class ListPage : public account_pages::KeptPage {
public:
    ListPage() : KeptPage(600) { renderNow(); }

    void showRows(QList<QPair<QString, QString>> shown)
    {
        rows = std::move(shown);
        scheduleRender();
    }
    void setBusy(bool busy)
    {
        m_busy = busy;
        scheduleRender();
    }
    // The rows' texts from top to bottom, as laid out.
    QStringList shownTexts()
    {
        QList<QLabel *> labels = findChildren<QLabel *>();
        labels.erase(std::remove_if(labels.begin(), labels.end(),
                                    [](QLabel *label) {
                                        return !label->objectName().startsWith(u"row-") ||
                                               !label->isVisible();
                                    }),
                     labels.end());
        std::sort(labels.begin(), labels.end(), [this](QLabel *a, QLabel *b) {
            return a->mapTo(this, QPoint()).y() < b->mapTo(this, QPoint()).y();
        });
        QStringList texts;
        for (QLabel *label : labels)
            texts.append(label->text());
        return texts;
    }

    QList<QPair<QString, QString>> rows;
    bool usable = true;
    QString topText = QStringLiteral("Top");
    // The list is parked: kept, hidden, for when it shows again.
    bool listParked = false;

protected:
    bool current() const override { return true; }
    void build(account_pages::PageParts &parts) override
    {
        parts.add(QStringLiteral("top"), account_pages::signature({QString::number(usable), topText}),
                  [this](QVBoxLayout *column, QWidget *part) {
                      auto *button = new QPushButton(topText, part);
                      button->setObjectName(QStringLiteral("top-button"));
                      account_pages::enableUnlessBusy(button, usable);
                      column->addWidget(button);
                  });
        if (listParked) {
            parts.park(QStringLiteral("list"));
            return;
        }
        parts.addList(
            QStringLiteral("list"), {},
            [](QVBoxLayout *column, QWidget *) {
                auto *rowsColumn = new QVBoxLayout;
                column->addLayout(rowsColumn);
                return rowsColumn;
            },
            [this](account_pages::PageParts &list) {
                for (const QPair<QString, QString> &entry : std::as_const(rows)) {
                    const QString key = entry.first;
                    const QString text = entry.second;
                    list.add(key, text, [&](QVBoxLayout *column, QWidget *part) {
                        auto *label = new QLabel(text, part);
                        label->setObjectName(QStringLiteral("row-") + key);
                        column->addWidget(label);
                    });
                }
            });
    }
};

class PageFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.resize(600, 800);
        page.show();
        flushPage();
    }
    QLabel *row(const QString &key) { return findIn<QLabel>(&page, QStringLiteral("row-") + key); }
    // Waits until the rows show the state's texts, in its order.
    void settle()
    {
        QStringList wanted;
        for (const QPair<QString, QString> &entry : std::as_const(page.rows))
            wanted.append(entry.second);
        processEventsUntil([&] { return page.shownTexts() == wanted; }, 10000);
    }

    ListPage page;
};

TEST_F(PageFrameTest, OnlyChangedRowsAreMadeAgainAndTheOrderFollowsTheState)
{
    page.showRows({{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
    settle();
    ASSERT_EQ(page.shownTexts(), (QStringList{"Alpha", "Beta", "Gamma"}));
    QLabel *alpha = row("a");
    const QPointer<QLabel> beta = row("b");

    page.showRows({{"c", "Gamma two"}, {"a", "Alpha"}, {"d", "Delta"}});
    settle();

    EXPECT_EQ(page.shownTexts(), (QStringList{"Gamma two", "Alpha", "Delta"}));
    EXPECT_EQ(row("a"), alpha);
    EXPECT_EQ(row("b"), nullptr);
    flushPage();
    EXPECT_TRUE(beta.isNull());
}

TEST_F(PageFrameTest, ALongListComesInOverSeveralTurns)
{
    QList<QPair<QString, QString>> many;
    for (int i = 0; i < 400; ++i)
        many.append({QString::number(i), QStringLiteral("Row %1").arg(i)});
    page.showRows(many);
    page.renderNow();

    const qsizetype madeAtOnce = page.findChildren<QLabel *>().size();
    EXPECT_LT(madeAtOnce, 400);
    EXPECT_GE(madeAtOnce, 1);
    // The rows show together once the last is made: shown as they came, the list would be laid
    // out again on every turn.
    for (int turn = 0; page.findChildren<QLabel *>().size() < 400 && turn < 10'000; ++turn) {
        ASSERT_TRUE(page.shownTexts().isEmpty()) << page.findChildren<QLabel *>().size();
        QCoreApplication::processEvents();
    }
    settle();
    const QStringList texts = page.shownTexts();
    ASSERT_EQ(texts.size(), 400);
    EXPECT_EQ(texts.first(), QStringLiteral("Row 0"));
    EXPECT_EQ(texts.at(217), QStringLiteral("Row 217"));
    EXPECT_EQ(texts.last(), QStringLiteral("Row 399"));
}

QList<QPair<QString, QString>> numberedRows(int count)
{
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < count; ++i)
        rows.append({QString::number(i), QStringLiteral("Row %1").arg(i)});
    return rows;
}

// Runs the loop until some of the list's rows show and others not yet.
void showUntilPartly(ListPage &page, int count)
{
    for (int turn = 0; turn < 10'000; ++turn) {
        const qsizetype shown = page.shownTexts().size();
        if (shown > 0 && shown < count)
            return;
        QCoreApplication::processEvents();
    }
    FAIL() << "the list never showed in part";
}

TEST_F(PageFrameTest, AMadeListShowsFromTheTopDownOverSeveralTurns)
{
    page.showRows(numberedRows(400));
    bool showedInPart = false;
    for (int turn = 0; page.shownTexts().size() < 400 && turn < 10'000; ++turn) {
        const QStringList shown = page.shownTexts();
        // Never a row below one that has not shown yet.
        for (qsizetype i = 0; i < shown.size(); ++i)
            ASSERT_EQ(shown.at(i), QStringLiteral("Row %1").arg(i)) << "turn " << turn;
        showedInPart = showedInPart || !shown.isEmpty();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(showedInPart) << "the rows showed all in one turn";
    const QStringList texts = page.shownTexts();
    ASSERT_EQ(texts.size(), 400);
    EXPECT_EQ(texts.at(0), QStringLiteral("Row 0"));
    EXPECT_EQ(texts.at(399), QStringLiteral("Row 399"));
    // Laid out to their place: the last row below the first.
    EXPECT_GT(row(QStringLiteral("399"))->mapTo(&page, QPoint()).y(),
              row(QStringLiteral("0"))->mapTo(&page, QPoint()).y());
}

// Counts the changes of height of the widgets it watches (a scroll bar coming in may change their
// width).
class HeightChanges : public QObject {
public:
    int changes = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->size().height() != resize->oldSize().height())
                ++changes;
        }
        return false;
    }
};

TEST_F(PageFrameTest, RowsShownOnAnEarlierTurnKeepTheirHeightWhileTheRestShow)
{
    page.showRows(numberedRows(400));
    ASSERT_NO_FATAL_FAILURE(showUntilPartly(page, 400));
    QCoreApplication::processEvents();
    HeightChanges count;
    int watched = 0;
    for (QLabel *label : page.findChildren<QLabel *>())
        if (label->isVisible()) {
            label->installEventFilter(&count);
            ++watched;
        }
    ASSERT_GT(watched, 0);
    ASSERT_LT(watched, 400) << "the rows showed before the check";
    settle();
    // Laid out from the inside out, the list would first squeeze the shown rows into its old
    // height, then stretch them again, on every turn that shows more.
    EXPECT_EQ(count.changes, 0);
}

TEST_F(PageFrameTest, AChangeWhileTheListIsShowingIsKept)
{
    page.showRows(numberedRows(400));
    ASSERT_NO_FATAL_FAILURE(showUntilPartly(page, 400));

    QList<QPair<QString, QString>> changed = numberedRows(400);
    changed.removeAt(10);
    changed[348].second = QStringLiteral("Row 349 again");
    changed.prepend({QStringLiteral("first"), QStringLiteral("New first row")});
    changed.append({QStringLiteral("last"), QStringLiteral("New last row")});
    page.showRows(changed);
    settle();

    const QStringList texts = page.shownTexts();
    ASSERT_EQ(texts.size(), 401);
    EXPECT_EQ(texts.at(0), QStringLiteral("New first row"));
    EXPECT_EQ(texts.at(1), QStringLiteral("Row 0"));
    EXPECT_EQ(texts.at(11), QStringLiteral("Row 11"));
    EXPECT_EQ(texts.at(349), QStringLiteral("Row 349 again"));
    EXPECT_EQ(texts.at(400), QStringLiteral("New last row"));
    EXPECT_EQ(row(QStringLiteral("10")), nullptr);
}

TEST_F(PageFrameTest, TheFocusComesBackOnceTheListHasShown)
{
    QApplication::setActiveWindow(&page);
    const QPointer<QPushButton> top = findIn<QPushButton>(&page, QStringLiteral("top-button"));
    ASSERT_TRUE(top);
    top->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), top.data());

    // The focused part is made again in the same change as a long list.
    page.topText = QStringLiteral("Top again");
    page.showRows(numberedRows(400));
    settle();
    flushPage();

    auto *again = findIn<QPushButton>(&page, QStringLiteral("top-button"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), QStringLiteral("Top again"));
    EXPECT_TRUE(top.isNull());
    EXPECT_EQ(QApplication::focusWidget(), again);
}

TEST_F(PageFrameTest, AParkedListKeepsItsRowsHiddenUntilItShowsAgain)
{
    page.showRows({{"a", "Alpha"}, {"b", "Beta"}});
    settle();
    const QPointer<QLabel> alpha = row("a");
    ASSERT_TRUE(alpha);

    page.listParked = true;
    page.showRows(page.rows);
    flushPage();
    EXPECT_TRUE(page.shownTexts().isEmpty());
    ASSERT_TRUE(alpha) << "a parked part keeps its widgets";

    page.listParked = false;
    page.showRows({{"a", "Alpha"}, {"b", "Beta two"}});
    settle();
    EXPECT_EQ(page.shownTexts(), (QStringList{"Alpha", "Beta two"}));
    EXPECT_EQ(row("a"), alpha.data());
}

TEST_F(PageFrameTest, BusyLocksControlsInPlaceAndReleasesOnlyUsableOnes)
{
    auto *button = findIn<QPushButton>(&page, QStringLiteral("top-button"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());

    page.setBusy(true);
    flushPage();
    EXPECT_EQ(findIn<QPushButton>(&page, QStringLiteral("top-button")), button);
    EXPECT_FALSE(button->isEnabled());
    page.setBusy(false);
    flushPage();
    EXPECT_TRUE(button->isEnabled());

    page.usable = false;
    page.setBusy(true);
    flushPage();
    page.setBusy(false);
    flushPage();
    auto *again = findIn<QPushButton>(&page, QStringLiteral("top-button"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isEnabled());
}

// A widget of a height for its width that notes every width it is asked about.
class WidthProbe : public QWidget {
public:
    explicit WidthProbe(QWidget *parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        asked.append(width);
        return 40;
    }
    mutable QList<int> asked;
};

// A page of one card holding a probe, made while the page is hidden.
class ProbePage : public account_pages::KeptPage {
public:
    ProbePage() : KeptPage(2000) {}
    WidthProbe *probe() const { return m_probe; }

protected:
    bool current() const override { return true; }
    void build(account_pages::PageParts &parts) override
    {
        parts.add(QStringLiteral("card"), {}, [this](QVBoxLayout *column, QWidget *part) {
            QVBoxLayout *inside = nullptr;
            column->addWidget(account_pages::card(part, &inside, QStringLiteral("probe-card")));
            m_probe = new WidthProbe(inside->parentWidget());
            inside->addWidget(m_probe);
        });
    }

private:
    WidthProbe *m_probe = nullptr;
};

// What a list measures at a width nobody uses is most of its cost: a part made while its page was
// hidden is laid out at its column's width when it shows, never first at a widget's default
// width.
TEST(PageFrameWidthsTest, APartMadeWhileItsPageIsHiddenIsMeasuredOnlyAtItsColumnsWidth)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    ProbePage page;
    page.resize(700, 600);
    page.renderNow();
    ASSERT_NE(page.probe(), nullptr);
    page.probe()->asked.clear();

    page.show();
    processEventsUntil([&] { return page.probe()->isVisible(); }, 10000);
    flushPage();

    // The card's column is about 600 pixels wide (with or without the scroll bar while the page is
    // laid out); a widget's default width leaves its card about 64. Width 0 is the layouts' own
    // question for a least size.
    EXPECT_GT(page.probe()->width(), 500);
    ASSERT_FALSE(page.probe()->asked.isEmpty());
    for (const int asked : std::as_const(page.probe()->asked))
        EXPECT_TRUE(asked == 0 || asked > 500) << asked;
}

// Parts that each take more than half a turn's making budget.
class CostlyPartsPage : public account_pages::KeptPage {
public:
    CostlyPartsPage() : KeptPage(600) {}
    int made = 0;

protected:
    bool current() const override { return true; }
    void build(account_pages::PageParts &parts) override
    {
        for (int i = 0; i < 5; ++i)
            parts.add(QString::number(i), {}, [this](QVBoxLayout *column, QWidget *part) {
                QElapsedTimer spent;
                spent.start();
                while (spent.nsecsElapsed() < 1'200'000) {
                }
                column->addWidget(new QLabel(QStringLiteral("Costly"), part));
                ++made;
            });
    }
};

// A part about as costly as the one before it is left for the next turn when it would run the
// turn over its budget, rather than started because some budget was left.
TEST(PageFrameBudgetTest, APartThatWouldNotFitWhatIsLeftWaitsForTheNextTurn)
{
    CostlyPartsPage page;
    page.resize(600, 800);
    page.show();
    flushPage();
    page.renderNow();
    EXPECT_EQ(page.made, 1);
    ASSERT_TRUE(processEventsUntil([&] { return page.made == 5; }, 10000));
    processEventsUntil([&] {
        const QList<QLabel *> labels = page.findChildren<QLabel *>();
        return std::all_of(labels.begin(), labels.end(),
                           [](QLabel *label) { return label->isVisible(); });
    });
    qsizetype shown = 0;
    for (QLabel *label : page.findChildren<QLabel *>())
        shown += label->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 5);
}

// A section's frame as the settings page makes it: a header, and a scroll area whose body holds
// many cards of a few widgets each.
struct ScrolledFrame {
    explicit ScrolledFrame(QWidget *window, int cards)
    {
        frame = new QWidget(window);
        auto *column = new QVBoxLayout(frame);
        column->addWidget(new QLabel(QStringLiteral("Header"), frame));
        scroll = new QScrollArea(frame);
        scroll->setWidgetResizable(true);
        auto *holder = new QWidget;
        auto *centre = new QHBoxLayout(holder);
        body = new QWidget(holder);
        centre->addWidget(body);
        auto *bodyColumn = new QVBoxLayout(body);
        for (int i = 0; i < cards; ++i) {
            auto *card = new QWidget(body);
            auto *lines = new QVBoxLayout(card);
            for (int j = 0; j < 3; ++j)
                lines->addWidget(new QLabel(QStringLiteral("Line %1.%2").arg(i).arg(j), card));
            bodyColumn->addWidget(card);
        }
        scroll->setWidget(holder);
        column->addWidget(scroll, 1);
        viewport = scroll->viewport();
        bar = scroll->verticalScrollBar();
        firstCard = body->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }

    qsizetype cardsLeft() const
    {
        return body ? body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size()
                    : 0;
    }

    QPointer<QWidget> frame;
    QPointer<QScrollArea> scroll;
    QPointer<QWidget> body;
    QPointer<QWidget> viewport;
    QPointer<QScrollBar> bar;
    QPointer<QWidget> firstCard;
};

class DeleteOverTurnsTest : public ::testing::Test {
protected:
    DeleteOverTurnsTest()
    {
        window.resize(600, 800);
        new QVBoxLayout(&window);
        window.show();
        flushPage();
    }

    // Takes the frame out as the page does, with a layout request of its scroll area still queued.
    void dropFrame(ScrolledFrame &shown)
    {
        shown.body->updateGeometry();
        QCoreApplication::postEvent(shown.scroll, new QEvent(QEvent::LayoutRequest));
        shown.frame->hide();
        account_pages::deleteOverTurns(shown.frame, shown.body);
    }

    QWidget window;
};

TEST_F(DeleteOverTurnsTest, TheBodyGoesOverSeveralTurnsAndTheScrollAreaWithTheFrame)
{
    ScrolledFrame shown(&window, 300);
    window.layout()->addWidget(shown.frame);
    flushPage();
    dropFrame(shown);
    ASSERT_EQ(shown.cardsLeft(), 300);

    QCoreApplication::processEvents();
    // One turn takes some cards; the scroll area keeps its parts while anything is left.
    EXPECT_LT(shown.cardsLeft(), 300);
    EXPECT_GT(shown.cardsLeft(), 0);
    EXPECT_FALSE(shown.firstCard);
    EXPECT_TRUE(shown.frame && shown.scroll && shown.viewport && shown.bar);

    ASSERT_TRUE(processEventsUntil([&] { return shown.frame.isNull(); }, 20000));
    EXPECT_FALSE(shown.scroll);
    EXPECT_FALSE(shown.viewport);
    EXPECT_FALSE(shown.bar);
    EXPECT_FALSE(shown.body);
}

TEST_F(DeleteOverTurnsTest, AFrameWhoseOwnerGoesFirstIsLeftToIt)
{
    auto *owner = new QWidget(&window);
    ScrolledFrame shown(owner, 300);
    window.layout()->addWidget(owner);
    flushPage();
    dropFrame(shown);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown.frame);

    delete owner;
    EXPECT_FALSE(shown.frame);
    // Nothing is touched again once the frame went with its owner.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(shown.body);
}

TEST_F(DeleteOverTurnsTest, NothingGoesWhileAnEventLoopOfItsOwnRuns)
{
    ScrolledFrame shown(&window, 40);
    window.layout()->addWidget(shown.frame);
    flushPage();
    dropFrame(shown);

    // As a menu opened from one of the frame's buttons would run it.
    QEventLoop nested;
    qsizetype leftInside = -1;
    QTimer::singleShot(30, &nested, [&] {
        leftInside = shown.cardsLeft();
        nested.quit();
    });
    nested.exec();
    EXPECT_EQ(leftInside, 40);

    EXPECT_TRUE(processEventsUntil([&] { return shown.frame.isNull(); }, 20000));
}

} // namespace
} // namespace orvo::test