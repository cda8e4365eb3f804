/*
 * Runs MarkdownView in a real window and checks what a reader would see, hear and copy. The
 * fixture replaces the clipboard, the notices and the link opener with recorders, then by default
 * waits until loading ends in a rendered model, a source view or an error. From there the tests
 * send keys, clicks and wheel turns to the block list and ask it for rectangles by names such as
 * md-block-0. A part far outside the view may have no rectangle yet. Searching and highlighting
 * finish on the event loop too, so their results are waited for.
 */
#include "ui/widgets/viewer/markdown/markdown_view.h"

#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/markdown/markdown_block_list.h"
#include "ui/widgets/viewer/markdown/markdown_blocks.h"
#include "ui/widgets/viewer/markdown/markdown_outline.h"
#include "ui/widgets/viewer/viewer_states.h"

#include "support/async.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class MarkdownTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

// Keeps the view in a shown 900 × 700 window and records its effects. The sinks are set before
// buildBody and capture this, so the fixture must stay where it was built. The window is declared
// first and so outlives the view.
struct MarkdownViewFixture {
    // With wait false the constructor returns while loading may still be running, for tests that
    // act before the model arrives.
    explicit MarkdownViewFixture(const QByteArray &bytes, bool wait = true)
        : view(ViewerDocument{QStringLiteral("report.md"), bytes, nullptr, std::nullopt})
    {
        window.resize(900, 700);
        view.setClipboardWriter([this](const QString &text) {
            clipboard = text;
            return true;
        });
        view.setNoticeSink([this](const QString &text) { notices << text; });
        view.setLinkOpener([this](const QUrl &url) { opened << url; });
        QWidget *body = view.buildBody(&window, host);
        body->setGeometry(0, 0, 900, 700);
        window.show();
        if (wait) {
            // Loading ends in one of three ways: a model, an error, or the source view with its
            // document. EXPECT is used because GoogleTest's fatal assertions can't be used in a
            // constructor.
            EXPECT_TRUE(test::processEventsUntil([this] {
                return view.model() || view.error() || (view.source() && view.source()->document());
            }));
        }
    }
    QWidget window;
    MarkdownTestHost host;
    MarkdownView view;
    QString clipboard;
    QStringList notices;
    QList<QUrl> opened;
};

// Writes a fenced block whose lines are numbered from 0: two lines with info sh give x = 0 and x =
// 1 between the fences. The numbers let a test tell the first line from the last.
QByteArray markdownFence(const char *info, int lines)
{
    QByteArray out = QByteArray("```") + info + "\n";
    for (int i = 0; i < lines; ++i)
        out += "x = " + QByteArray::number(i) + "\n";
    return out + "```\n";
}

TEST(MarkdownViewTest, FenceWordsChooseTheHighlighter)
{
    struct Case {
        const char *info;
        std::optional<QString> language;
    };
    // The lookup ignores case, maps aliases to the highlighter's names, and uses only the first
    // word, so python extra still gives python. An unknown or empty word gives no language.
    const Case cases[] = {
        {"Shell", QStringLiteral("bash")},
        {"c++", QStringLiteral("cpp")},
        {"c#", QStringLiteral("csharp")},
        {"cs", QStringLiteral("csharp")},
        {"html", QStringLiteral("xml")},
        {"py", QStringLiteral("python")},
        {"python extra", QStringLiteral("python")},
        {"nonsenseword", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(markdownFenceLanguage(QString::fromLatin1(c.info)), c.language) << c.info;
    EXPECT_EQ(markdownFenceLanguage(std::nullopt), std::nullopt);
    EXPECT_EQ(markdownBullet(0), QStringLiteral("•"));
    EXPECT_EQ(markdownBullet(1), QStringLiteral("◦"));
    EXPECT_EQ(markdownBullet(2), QStringLiteral("▪"));
    // The three bullets repeat by depth, so depth 3 is back to the first.
    EXPECT_EQ(markdownBullet(3), QStringLiteral("•"));
}

TEST(MarkdownViewTest, LoadOutcomes)
{
    {
        // The length is given because the first byte is zero, which would otherwise end the
        // literal and leave an empty document.
        MarkdownViewFixture fixture(QByteArray("\x00\x01\x02\xff", 4));
        ASSERT_TRUE(fixture.view.error());
        EXPECT_EQ(fixture.window.findChildren<ViewerMessage *>().size(), 1);
    }
    {
        // More than 1 MiB: the source, with the parser's sentence as the note.
        QByteArray big;
        while (big.size() <= 1024 * 1024)
            big += "Some words in a paragraph that goes on.\n\n";
        MarkdownViewFixture fixture(big);
        EXPECT_TRUE(fixture.view.sourceShown());
        EXPECT_EQ(fixture.view.infoNote(),
                  QStringLiteral("This Markdown file is too large to render, so its source is "
                                 "shown."));
        EXPECT_TRUE(fixture.view.toolbarExtras().size() >= 1);
        EXPECT_NE(fixture.view.toolbarExtras()[0]->toolTip(), QStringLiteral("Show source"));
    }
    {
        // A model that is not renderable: a disabled button says why.
        MarkdownViewFixture fixture("- item\n\n      " + QByteArray(10'001, 'x') + "\n");
        // The indented text is four columns deeper than the item's content, which makes it a code
        // block inside the list. Its single line of 10,001 characters is enough to block rendering
        // of the whole file.
        EXPECT_TRUE(fixture.view.sourceShown());
        EXPECT_EQ(fixture.view.infoNote(),
                  QStringLiteral("This file is shown as source because part of it is too large "
                                 "to render."));
        const QList<QWidget *> extras = fixture.view.toolbarExtras();
        ASSERT_FALSE(extras.isEmpty());
        EXPECT_EQ(extras[0]->toolTip(),
                  QStringLiteral("Rendered view unavailable: part of this file is too large to "
                                 "render"));
        EXPECT_FALSE(extras[0]->isEnabled());
    }
}

TEST(MarkdownViewTest, FindOverRunsAndTheSourceToggle)
{
    MarkdownViewFixture fixture("# Title\n\nSome **bold** text and bold again.\n\n- bold item\n");
    MarkdownView &view = fixture.view;
    ASSERT_TRUE(view.model());
    // The query is in capitals and the text is not, so the three matches show that case is ignored
    // and that bold markup doesn't hide a word.
    view.find(QStringLiteral("BOLD"));
    ASSERT_TRUE(test::processEventsUntil([&] { return view.matchCount() == 3; }));
    EXPECT_EQ(view.currentMatch(), 0);
    // Stepping wraps at both ends: back from 0 to 2, then forward to 0.
    view.previousMatch();
    EXPECT_EQ(view.currentMatch(), 2);
    view.nextMatch();
    EXPECT_EQ(view.currentMatch(), 0);
    const QList<QWidget *> extras = view.toolbarExtras();
    ASSERT_EQ(extras.size(), 1);
    EXPECT_EQ(extras[0]->toolTip(), QStringLiteral("Show source"));
    view.toggleSource();
    // The source loads on the event loop after the toggle, and the same query is then applied to
    // it without another call to find.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return view.source() && view.source()->document(); }));
    ASSERT_TRUE(test::processEventsUntil([&] { return view.matchCount() == 3; }));
    EXPECT_TRUE(view.sourceShown());
    EXPECT_EQ(view.toolbarExtras()[0]->toolTip(), QStringLiteral("Show rendered"));
    view.toggleSource();
    // Checked without waiting: going back must give the rendered matches at once.
    EXPECT_EQ(view.matchCount(), 3);
}

TEST(MarkdownViewTest, AQueryTypedWhileLoadingAppliesWhenTheModelArrives)
{
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "Paragraph " + QByteArray::number(i) + " with a needle.\n\n";
    // Not waiting matters here: the query has to be set before the model exists.
    MarkdownViewFixture fixture(text, false);
    fixture.view.find(QStringLiteral("needle"));
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.view.model() != nullptr; }));
    // All 300 matches must be there as soon as the model is, with no second wait. The first match
    // is in the first paragraph, so the view stays at the top.
    EXPECT_EQ(fixture.view.matchCount(), 300);
    EXPECT_EQ(fixture.view.blocks()->verticalScrollBar()->value(), 0);
}

TEST(MarkdownViewTest, ZoomOutlineAndReveal)
{
    QByteArray text = "# First\n\n";
    for (int i = 0; i < 400; ++i)
        text += "Paragraph " + QByteArray::number(i) + " of filler text.\n\n";
    text += "## Far heading\n\nend\n";
    MarkdownViewFixture fixture(text);
    MarkdownView &view = fixture.view;
    // Zoom is held between 0.75 and 2.5. It is set back to 1 before the heading's position is
    // measured.
    view.setZoom(0.7);
    EXPECT_DOUBLE_EQ(view.zoom(), 0.75);
    view.setZoom(3);
    EXPECT_DOUBLE_EQ(view.zoom(), 2.5);
    view.setZoom(1);
    const QList<ViewerSidebarTab> tabs = view.sidebarTabs();
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_EQ(tabs[0].label, QStringLiteral("Outline"));
    // Built without a parent, so the unique_ptr is its sole owner.
    std::unique_ptr<QWidget> outline(tabs[0].builder(nullptr));
    auto *list = qobject_cast<MarkdownOutline *>(outline.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Heading level 2, Far heading"));
    emit list->itemActivated(list->item(1));
    // The heading lies below 400 paragraphs, so it has no rectangle until the view has scrolled
    // towards it. Heading names count from 0, so the second is md-heading-1.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view.blocks()->partRect(QStringLiteral("md-heading-1")).has_value(); }));
    const QRect heading = *view.blocks()->partRect(QStringLiteral("md-heading-1"));
    EXPECT_GE(heading.top(), 0);
    EXPECT_LE(heading.bottom(), view.blocks()->viewport()->height());

    MarkdownViewFixture plain("just text\n");
    EXPECT_TRUE(plain.view.sidebarTabs().isEmpty());
}

TEST(MarkdownViewTest, ALongFenceIsOneBoxWithOneHeaderAndCopiesWhole)
{
    MarkdownViewFixture fixture(markdownFence("python", 450));
    MarkdownView &view = fixture.view;
    ASSERT_TRUE(view.model());
    // The 450 lines are cut into at least three blocks, yet the second piece must not bring a copy
    // button of its own.
    ASSERT_GE(view.model()->blocks.size(), 3u);
    MarkdownBlockList *blocks = view.blocks();
    blocks->viewport()->repaint();
    ASSERT_TRUE(blocks->partRect(QStringLiteral("md-copy-code-0")));
    EXPECT_FALSE(blocks->partRect(QStringLiteral("md-copy-code-1")));
    const QRect button = *blocks->partRect(QStringLiteral("md-copy-code-0"));
    QTest::mouseClick(blocks->viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(fixture.notices, QStringList{QStringLiteral("Copied code.")});
    // The first piece refers to the whole fence, so its text runs to x = 449 though the piece
    // shows only part of it.
    const auto &piece = static_cast<const MarkdownCodeBlock &>(*view.model()->blocks[0]);
    EXPECT_EQ(fixture.clipboard, piece.fence->text);
    EXPECT_TRUE(fixture.clipboard.startsWith(QStringLiteral("x = 0\n")));
    EXPECT_TRUE(fixture.clipboard.contains(QStringLiteral("x = 449")));
}

TEST(MarkdownViewTest, TheBlocksAfterALongFenceFollowItWithoutAGap)
{
    // A fence cut into pieces is one box: each piece starts where the one above it ends, and
    // the paragraph after it sits one gap (12) below the last piece, wherever the view scrolls.
    MarkdownViewFixture fixture(markdownFence("python", 450) + "\nAfter the code.\n");
    MarkdownView &view = fixture.view;
    ASSERT_TRUE(view.model());
    ASSERT_EQ(view.model()->blocks.size(), 4u);
    MarkdownBlockList *blocks = view.blocks();
    QScrollBar *bar = blocks->verticalScrollBar();
    const auto blockRect = [&](int index) {
        return blocks->partRect(QStringLiteral("md-block-") + QString::number(index));
    };
    // Each step moves a third of the viewport, so neighbouring blocks get to be in view together.
    // The cap of 200 steps ends the loop if the last two never do; the assertion after it then
    // fails.
    for (int step = 0; step < 200 && !(blockRect(2) && blockRect(3)); ++step) {
        for (int index = 0; index < 3; ++index) {
            if (blockRect(index) && blockRect(index + 1)) {
                // QRect's bottom is the last row inside it, so the next block starts at bottom +
                // 1. Block 2 is the last piece of the fence, so only there is the gap of 12 added.
                EXPECT_EQ(blockRect(index + 1)->top(),
                          blockRect(index)->bottom() + 1 + (index == 2 ? 12 : 0))
                    << "block " << index + 1 << " at scroll " << bar->value();
            }
        }
        bar->setValue(bar->value() + blocks->viewport()->height() / 3);
        blocks->viewport()->repaint();
    }
    ASSERT_TRUE(blockRect(2) && blockRect(3));
    EXPECT_EQ(blockRect(3)->top(), blockRect(2)->bottom() + 1 + 12);
}

TEST(MarkdownViewTest, AssistiveTechnologyReadsTheBlocksInView)
{
    MarkdownViewFixture fixture(
        "# Release notes\n\nThe sync is faster.\n\n- one\n- two\n\n"
        "```python\nprint(1)\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n");
    MarkdownBlockList *blocks = fixture.view.blocks();
    blocks->viewport()->repaint();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(blocks);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Document"));
    // A null text means that the description isn't compared as a whole; for the list and the table
    // a part of it is checked after the loop.
    const struct {
        QAccessible::Role role;
        const char *name;
        const char *text;
    } expected[] = {
        {QAccessible::Heading, "Heading level 1, Release notes", "Release notes"},
        {QAccessible::Paragraph, "Paragraph", "The sync is faster."},
        {QAccessible::List, "List", nullptr},
        {QAccessible::Paragraph, "Code, python", "print(1)"},
        {QAccessible::Table, "Table", nullptr},
        {QAccessible::Separator, "Separator", nullptr},
    };
    // Fatal, because the loop indexes the children by the table's length. The document is short
    // enough for all six blocks to be in view.
    ASSERT_EQ(list->childCount(), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        QAccessibleInterface *item = list->child(i);
        EXPECT_EQ(item->role(), expected[i].role) << i;
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(expected[i].name)) << i;
        if (expected[i].text) {
            EXPECT_EQ(item->text(QAccessible::Description).trimmed(),
                      QString::fromUtf8(expected[i].text))
                << i;
        }
        EXPECT_FALSE(item->rect().isEmpty()) << i;
    }
    EXPECT_TRUE(list->child(2)->text(QAccessible::Description).contains(QStringLiteral("two")));
    EXPECT_TRUE(list->child(4)->text(QAccessible::Description).contains(QStringLiteral("2")));
}

TEST(MarkdownViewTest, TabWalksTheLinksAndCopyButtonsAndEnterRunsThem)
{
    QByteArray text = "See [the plan](https://example.com/plan) first.\n\n```sh\nmake\n```\n\n";
    for (int i = 0; i < 80; ++i)
        text += "Paragraph " + QByteArray::number(i) + " without links.\n\n";
    text += "Last: [the log](https://example.com/log).\n";
    MarkdownViewFixture fixture(text);
    // Gives Tab somewhere to go when it leaves the list. As a local declared after the fixture, it
    // is destroyed first and removes itself from the window.
    QLineEdit after(&fixture.window);
    after.setObjectName(QStringLiteral("after"));
    after.show();
    MarkdownBlockList *blocks = fixture.view.blocks();
    QApplication::setActiveWindow(&fixture.window);
    blocks->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::processEventsUntil([&] { return blocks->hasFocus(); }));
    blocks->viewport()->repaint();

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int block; // the focused stop's block, or -1 for none
    };
    const int last = int(fixture.view.model()->blocks.size()) - 1;
    // Block 0 holds a link, block 1 the fence's copy button, and the next stop is past 80
    // paragraphs without links. Going back and forth again shows that the order is the same both
    // ways.
    const Step steps[] = {
        {Qt::Key_Tab, {}, 0},    {Qt::Key_Tab, {}, 1},
        {Qt::Key_Tab, {}, last}, {Qt::Key_Backtab, Qt::ShiftModifier, 1},
        {Qt::Key_Tab, {}, last},
    };
    for (const Step &step : steps) {
        QTest::keyClick(blocks, step.key, step.modifiers);
        blocks->viewport()->repaint();
        ASSERT_TRUE(blocks->focusStop()) << step.block;
        EXPECT_EQ(blocks->focusStop()->block, step.block);
        // The stop is scrolled into view and ringed there.
        const std::optional<QRect> ring = blocks->focusStopRect();
        ASSERT_TRUE(ring) << step.block;
        EXPECT_TRUE(blocks->viewport()->rect().contains(*ring)) << step.block;
    }
    QTest::keyClick(blocks, Qt::Key_Return);
    EXPECT_EQ(fixture.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/log"))});
    // The accessible block holds the link by its text.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(blocks);
    QAccessibleInterface *lastBlock = list->child(list->childCount() - 1);
    ASSERT_EQ(lastBlock->childCount(), 1);
    EXPECT_EQ(lastBlock->child(0)->role(), QAccessible::Link);
    EXPECT_EQ(lastBlock->child(0)->text(QAccessible::Name), QStringLiteral("the log"));

    // One stop back is the copy button. Enter on the keypad must work like Return, and the copied
    // text has no trailing line break.
    QTest::keyClick(blocks, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(blocks, Qt::Key_Enter);
    EXPECT_EQ(fixture.notices, QStringList{QStringLiteral("Copied code.")});
    EXPECT_EQ(fixture.clipboard, QStringLiteral("make"));
    QTest::keyClick(blocks, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(blocks, Qt::Key_Return);
    EXPECT_EQ(fixture.opened.size(), 2);
    EXPECT_EQ(fixture.opened.value(1), QUrl(QStringLiteral("https://example.com/plan")));
    // Past the last stop, Tab leaves the list.
    for (int i = 0; i < 3 && blocks->hasFocus(); ++i)
        QTest::keyClick(blocks, Qt::Key_Tab);
    // From block 0 the stops are block 1 and the last block, so the third Tab leaves the list and
    // clears its stop.
    EXPECT_FALSE(blocks->hasFocus());
    EXPECT_FALSE(blocks->focusStop());
}

// A table of `columns` columns headed `heading` and its number, with `rows` rows of `cell`.
QByteArray markdownTable(int columns, const QByteArray &heading, const QByteArray &cell, int rows)
{
    // The three rows grow together, so they have the same number of cells. Two columns with
    // heading h and cell c give | h0 | h1 |, |---|---| and | c | c |.
    QByteArray header = "|";
    QByteArray rule = "|";
    QByteArray row = "|";
    for (int c = 0; c < columns; ++c) {
        header += " " + heading + QByteArray::number(c) + " |";
        rule += "---|";
        row += " " + cell + " |";
    }
    QByteArray text = header + "\n" + rule + "\n";
    for (int r = 0; r < rows; ++r)
        text += row + "\n";
    return text;
}

TEST(MarkdownViewTest, AWideTableNotesItsOmittedColumnsUnderTheFirstPieceOnly)
{
    MarkdownViewFixture fixture(markdownTable(70, "h", "c", 40));
    ASSERT_TRUE(fixture.view.model());
    ASSERT_GE(fixture.view.model()->blocks.size(), 2u);
    MarkdownBlockList *blocks = fixture.view.blocks();
    blocks->viewport()->repaint();
    EXPECT_TRUE(blocks->partRect(QStringLiteral("md-table-note")));
    // Columns count from 0, so 63 is the 64th and last one laid out; the remaining 6 of the 70 are
    // what the note is about.
    EXPECT_TRUE(blocks->partRect(QStringLiteral("md-cell-0-63")));
    EXPECT_FALSE(blocks->partRect(QStringLiteral("md-cell-0-64")));
}

// Sends one wheel event straight to the viewport. The angle is in Qt's units, 120 for a notch of a
// common mouse wheel, and a negative value scrolls down or to the right.
void sendMarkdownWheel(QWidget *viewport, QPoint at, QPoint angle,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

TEST(MarkdownViewTest, ATableWiderThanTheColumnScrollsSideways)
{
    MarkdownViewFixture fixture("# Wide\n\n" +
                                markdownTable(12, "heading number ", "a rather long cell of text", 2));
    ASSERT_TRUE(fixture.view.model());
    MarkdownBlockList *blocks = fixture.view.blocks();
    blocks->viewport()->repaint();
    const std::optional<QRect> column = blocks->partRect(QStringLiteral("md-block-1"));
    const std::optional<QRect> first = blocks->partRect(QStringLiteral("md-cell-0-0"));
    const std::optional<QRect> last = blocks->partRect(QStringLiteral("md-cell-0-11"));
    ASSERT_TRUE(column && first && last);
    // At most 140 a column: 1,680 wide, starting at the column's left edge.
    EXPECT_EQ(first->left(), column->left());
    EXPECT_NEAR(last->right() + 1 - first->left(), 1680, 2);
    EXPECT_GT(last->right(), blocks->viewport()->width());

    // Taken before any scrolling. The vertical wheel can move the page, so the later events ask
    // for the block's rectangle again.
    const QPoint overTable = column->center();
    // A vertical wheel still scrolls the page, not the table.
    sendMarkdownWheel(blocks->viewport(), overTable, QPoint(0, -120));
    EXPECT_EQ(blocks->sideOffset(1), 0);
    // A sideways wheel, or Shift with the wheel, moves the table within the column.
    sendMarkdownWheel(blocks->viewport(), blocks->partRect(QStringLiteral("md-block-1"))->center(),
                      QPoint(-240, 0));
    // Two notches of 120 move the table by 96, so 48 a notch.
    EXPECT_DOUBLE_EQ(blocks->sideOffset(1), 96);
    EXPECT_EQ(blocks->partRect(QStringLiteral("md-cell-0-0"))->left(), column->left() - 96);
    sendMarkdownWheel(blocks->viewport(), blocks->partRect(QStringLiteral("md-block-1"))->center(),
                      QPoint(0, -120 * 100), Qt::ShiftModifier);
    // It stops where the last column meets the column's right edge.
    EXPECT_NEAR(blocks->sideOffset(1), 1680 - column->width(), 1);
    EXPECT_NEAR(blocks->partRect(QStringLiteral("md-cell-0-11"))->right(), column->right(), 2);
    // A hundred notches back is far more than the offset, so it is clamped at 0.
    sendMarkdownWheel(blocks->viewport(), blocks->partRect(QStringLiteral("md-block-1"))->center(),
                      QPoint(120 * 100, 0));
    EXPECT_EQ(blocks->sideOffset(1), 0);
}

TEST(MarkdownViewTest, ACodeLineWiderThanTheColumnScrollsSidewaysUnwrapped)
{
    MarkdownViewFixture fixture("# Code\n\n```\nshort = 1\n```\n\n```\nwide = '" +
                                QByteArray(300, 'a') + "' # farend\n```\n");
    ASSERT_TRUE(fixture.view.model());
    MarkdownBlockList *blocks = fixture.view.blocks();
    blocks->viewport()->repaint();
    const std::optional<QRect> narrow = blocks->partRect(QStringLiteral("md-block-1"));
    const std::optional<QRect> wide = blocks->partRect(QStringLiteral("md-block-2"));
    // The heights below differ by exactly 10; if the 300 characters were wrapped, whole extra
    // lines would be added.
    ASSERT_TRUE(narrow && wide);
    // One line each: the long line is not wrapped into more.
    EXPECT_EQ(narrow->height(), wide->height() - 10);

    sendMarkdownWheel(blocks->viewport(), narrow->center(), QPoint(-240, 0));
    EXPECT_EQ(blocks->sideOffset(1), 0);
    sendMarkdownWheel(blocks->viewport(), wide->center(), QPoint(-240, 0));
    EXPECT_DOUBLE_EQ(blocks->sideOffset(2), 96);
    // It goes as far as the line's end, well beyond the column.
    sendMarkdownWheel(blocks->viewport(), wide->center(), QPoint(0, -120 * 100),
                      Qt::ShiftModifier);
    EXPECT_GT(blocks->sideOffset(2), 1000);
    // Back to the start, so that the search below has to move the line itself.
    sendMarkdownWheel(blocks->viewport(), wide->center(), QPoint(120 * 100, 0));
    EXPECT_EQ(blocks->sideOffset(2), 0);

    // Finding the word at the line's end brings it into view.
    fixture.view.find(QStringLiteral("farend"));
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.view.matchCount() == 1; }));
    // Being counted and being scrolled to are separate steps, so the offset gets its own wait.
    EXPECT_TRUE(test::processEventsUntil([&] { return blocks->sideOffset(2) > 1000; }));
}

TEST(MarkdownViewTest, AtMostTwoFencesAreHighlightedAtOnce)
{
    QByteArray text;
    for (int i = 0; i < 3; ++i)
        text += markdownFence("python", 12) + "\n";
    MarkdownViewFixture fixture(text);
    MarkdownView &view = fixture.view;
    fixture.view.blocks()->viewport()->repaint();
    // The pump runs right after the paint that asked: two jobs, the third fence waiting.
    for (int i = 0; i < 100 && view.runningHighlightJobs() == 0; ++i)
        QCoreApplication::processEvents();
    // Both jobs must have started in the same pass, because the loop stops at the first count that
    // isn't 0.
    EXPECT_EQ(view.runningHighlightJobs(), 2);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // No running job isn't proof enough, as the third fence may still be waiting; its
            // highlight must exist too.
            return view.runningHighlightJobs() == 0 &&
                   view.highlightFor(
                       static_cast<const MarkdownCodeBlock &>(*view.model()->blocks.back()),
                       int(view.model()->blocks.size()) - 1) != nullptr;
        },
        30000));
}

TEST(MarkdownViewTest, LinksOpenOnlyWhenOpenableAndSelectAllCopiesTheModel)
{
    MarkdownViewFixture fixture("[site](https://example.com) and [bad](javascript:alert(1))\n\n"
                                "Second paragraph.\n");
    MarkdownView &view = fixture.view;
    MarkdownBlockList *blocks = view.blocks();
    blocks->viewport()->repaint();
    const QRect block = *blocks->partRect(QStringLiteral("md-block-0"));
    // A point 8 to the right and 10 below the corner falls on the first link's text, which opens
    // the paragraph.
    QTest::mouseClick(blocks->viewport(), Qt::LeftButton, {}, block.topLeft() + QPoint(8, 10));
    ASSERT_EQ(fixture.opened.size(), 1);
    EXPECT_EQ(fixture.opened[0], QUrl(QStringLiteral("https://example.com")));
    blocks->setFocus();
    QTest::keyClick(blocks, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(blocks, Qt::Key_C, Qt::ControlModifier);
    // The copy is compared with the text of all blocks in the model, so it can't depend on what is
    // painted.
    EXPECT_EQ(fixture.clipboard, markdownBlocksText(view.model()->blocks));
    EXPECT_TRUE(fixture.clipboard.contains(QStringLiteral("Second paragraph.")));
}

} // namespace
} // namespace orvo
