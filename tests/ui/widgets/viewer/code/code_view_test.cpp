/*
 * Checks the code viewer from loaded bytes to painted pixels: splitting into rows, gutter,
 * copying, highlighting, formatting, symbols, search, scrolling and zoom. Each test builds a
 * fixture that puts the view's body in a real window, records clipboard texts and notices, and by
 * default waits for the load to end. Highlighting and formatting finish later, so tests wait for
 * them through the event loop. Line numbers in the view's calls count from 0, while texts shown to
 * the user count from 1, and a line longer than 10,000 characters is split over several rows.
 */
#include "ui/widgets/viewer/code/code_view.h"

#include "ui/widgets/viewer/code/code_body.h"
#include "ui/widgets/viewer/code/code_scope_styles.h"
#include "ui/widgets/viewer/code/code_symbol_list.h"
#include "ui/widgets/viewer/viewer_states.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include "support/async.h"

#include <QAccessible>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class CodeTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

// A view of `bytes` with its body shown at 800 × 600, loaded.
struct CodeViewFixture {
    // Without waitForLoad the constructor returns while the load is still pending, which lets a
    // test act on a view that has no document yet.
    CodeViewFixture(const QString &name, const QByteArray &bytes, bool waitForLoad = true)
        : view(ViewerDocument{name, bytes, nullptr, std::nullopt})
    {
        window.resize(800, 600);
        QWidget *body = view.buildBody(&window, host);
        body->setGeometry(0, 0, 800, 600);
        window.show();
        view.setClipboardWriter([this](const QString &text) {
            clipboard = text;
            return clipboardWorks;
        });
        view.setNoticeSink([this](const QString &text) { notices << text; });
        if (waitForLoad) {
            // A rejected file sets an error and no document, so the wait ends on either. This is
            // an EXPECT because a fatal assertion returns from its function, which gtest does not
            // allow in a constructor.
            EXPECT_TRUE(
                test::processEventsUntil([this] { return view.document() || view.error(); }));
        }
    }
    // The view is declared after the window and the host that buildBody() receives, so it is
    // destroyed before them.
    QWidget window;
    CodeTestHost host;
    CodeView view;
    QString clipboard;
    // The writer stores the text before it returns this flag, so a copy reported as failed still
    // changes the recorded clipboard.
    bool clipboardWorks = true;
    QStringList notices;
};

QByteArray codeTestLines(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "line " + QByteArray::number(i) + "\n";
    return out;
}

TEST(CodeViewTest, RowsGutterAndNotesFollowTheDisplayLines)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        int rows;
        QStringList gutter;
        std::optional<QString> info;
    };
    // Split at 10,000 characters this gives rows of 10,000, 10,000 and 5,000; only the first
    // carries the line number, the others the arrow.
    const QByteArray longLine(25'000, 'a');
    // A closing line feed ends the last line and starts no new one, so "a\nb\n" has two rows. An
    // empty file still has one row, and only there is the note expected.
    const Case cases[] = {
        {"empty.txt", "", 1, {"1"}, QStringLiteral("This file is empty")},
        {"feed.txt", "a\nb\n", 2, {"1", "2"}, std::nullopt},
        {"only.txt", "\n", 1, {"1"}, std::nullopt},
        {"crlf.txt", "a\r\nb\r\n", 2, {"1", "2"}, std::nullopt},
        {"long.txt", longLine, 3, {"1", "↪", "↪"}, std::nullopt},
    };
    for (const Case &c : cases) {
        CodeViewFixture fixture(QString::fromLatin1(c.name), c.bytes);
        const CodeView &view = fixture.view;
        ASSERT_NE(view.body(), nullptr) << c.name;
        EXPECT_EQ(view.rows().length(), c.rows) << c.name;
        for (int row = 0; row < c.gutter.size(); ++row)
            EXPECT_EQ(view.body()->gutterText(row), c.gutter[row]) << c.name;
        EXPECT_EQ(view.infoNote(), c.info) << c.name;
        for (const QString &line : view.displayLines())
            EXPECT_FALSE(line.endsWith(u'\r')) << c.name;
    }
}

// 1000 lines need four digits. Nine lines need one, but the gutter keeps room for at least three,
// so short files share one width. The 20 is fixed padding.
TEST(CodeViewTest, TheGutterIsSizedForTheDigitsOfTheLineCount)
{
    CodeViewFixture thousand(QStringLiteral("a.txt"), codeTestLines(1000));
    CodeViewFixture nine(QStringLiteral("b.txt"), codeTestLines(9));
    const CodeMetrics &wide = thousand.view.body()->metrics();
    const CodeMetrics &narrow = nine.view.body()->metrics();
    EXPECT_EQ(wide.digits, 4);
    EXPECT_EQ(narrow.digits, 3);
    EXPECT_DOUBLE_EQ(wide.gutterWidth, 4 * wide.charWidth + 20);
    EXPECT_DOUBLE_EQ(narrow.gutterWidth, 3 * narrow.charWidth + 20);
}

TEST(CodeViewTest, OnlyTheRowsNearTheViewAreLaidOut)
{
    CodeViewFixture fixture(QStringLiteral("big.txt"), codeTestLines(20'000));
    CodeBody *body = fixture.view.body();
    QTest::qWait(20);
    // repaint() paints at once, so the row count below belongs to a finished paint.
    body->viewport()->repaint();
    EXPECT_GT(body->builtRowCount(), 0);
    // A loose bound: the 600 pixel high body needs far fewer rows, and laying out the whole file
    // would give 20,000.
    EXPECT_LT(body->builtRowCount(), 200);
    EXPECT_TRUE(body->partRect(QStringLiteral("code-row-0")));
    EXPECT_FALSE(body->partRect(QStringLiteral("code-row-19999")));
}

TEST(CodeViewTest, AssistiveTechnologyReadsTheLinesInView)
{
    // The third line is 25,000 characters long, so its first piece alone, once wrapped, reaches
    // past the bottom of the view. That is why three children are expected and not five.
    CodeViewFixture fixture(QStringLiteral("notes.txt"), "alpha\nbeta\n" + QByteArray(25'000, 'g'));
    CodeBody *body = fixture.view.body();
    body->viewport()->repaint();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(body);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("File text"));
    ASSERT_EQ(list->childCount(), 3);
    const struct {
        const char *name;
        QString text;
    } rows[] = {
        {"Line 1", QStringLiteral("alpha")},
        {"Line 2", QStringLiteral("beta")},
        {"Line 3", QString(10'000, u'g')},
    };
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *item = list->child(i);
        ASSERT_TRUE(item) << rows[i].name;
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromLatin1(rows[i].name));
        EXPECT_EQ(item->text(QAccessible::Description), rows[i].text);
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), i);
    }
    // Scrolled to the end, the children are the rows now in view: the long line's last piece.
    QAccessibleInterface *first = list->child(0);
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    body->viewport()->repaint();
    ASSERT_GE(list->childCount(), 1);
    EXPECT_EQ(list->child(list->childCount() - 1)->text(QAccessible::Name),
              QStringLiteral("Line 3, continued"));
    EXPECT_EQ(list->indexOfChild(first), -1);
}

// Copying takes the file's own text and not the displayed lines, so the closing line feed and the
// lines past the display limit are included.
TEST(CodeViewTest, CopyAllSaysWhatWasCopied)
{
    {
        CodeViewFixture fixture(QStringLiteral("a.py"), "print(1)\n");
        fixture.view.copyAll();
        EXPECT_EQ(fixture.clipboard, QStringLiteral("print(1)\n"));
        EXPECT_EQ(fixture.notices, QStringList{QStringLiteral("Copied the whole file.")});
        fixture.clipboardWorks = false;
        fixture.view.copyAll();
        EXPECT_EQ(fixture.notices.last(), QStringLiteral("Could not copy."));
    }
    {
        // 25,000 lines exceed the 20,000 that are shown, so the notice has to say that hidden
        // lines were copied too.
        const QByteArray bytes = codeTestLines(25'000);
        CodeViewFixture fixture(QStringLiteral("log.txt"), bytes);
        EXPECT_EQ(fixture.view.partialNote(), QStringLiteral("Showing the first 20,000 lines"));
        fixture.view.copyAll();
        EXPECT_EQ(fixture.clipboard, QString::fromLatin1(bytes));
        EXPECT_EQ(fixture.notices, QStringList{QStringLiteral(
                                       "Copied all 25,000 lines, including those not shown.")});
    }
}

TEST(CodeViewTest, SelectAllCopiesEveryDisplayLineUntilAClick)
{
    CodeViewFixture fixture(QStringLiteral("a.txt"), "one\r\ntwo\r\n" + codeTestLines(3000));
    CodeBody *body = fixture.view.body();
    body->setFocus();
    QTest::keyClick(body, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(fixture.clipboard.startsWith(QStringLiteral("one\ntwo\nline 0\n")));
    EXPECT_TRUE(fixture.clipboard.endsWith(QStringLiteral("line 2999")));
    EXPECT_FALSE(fixture.clipboard.contains(u'\r'));
    // A click ends the whole selection; a drag then selects part of the first line, once the
    // body has painted it (a row that was never painted has no place to click).
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return body->partRect(QStringLiteral("code-line-0")).has_value(); }));
    const QRect first = *body->partRect(QStringLiteral("code-line-0"));
    // The text begins 12 pixels into the line, so the press lands before the first letter. The
    // drag ends two character widths further, just past the second letter, which selects "on".
    QTest::mousePress(body->viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(12, 5));
    QTest::mouseMove(body->viewport(),
                     first.topLeft() + QPoint(12 + int(2 * body->metrics().charWidth) + 1, 5));
    QTest::mouseRelease(body->viewport(), Qt::LeftButton, {},
                        first.topLeft() + QPoint(12 + int(2 * body->metrics().charWidth) + 1, 5));
    EXPECT_FALSE(fixture.view.wholeSelected());
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(fixture.clipboard, QStringLiteral("on"));
    // The click also made its line the current one.
    EXPECT_EQ(fixture.view.currentLine(), 0);
}

TEST(CodeViewTest, ScopeColoursAndStyles)
{
    struct Case {
        const char *scope;
        std::optional<QRgb> colour;
    };
    // Scopes need not match by full name: title.function.invoke and myfunction both get the colour
    // of title.function. A more specific entry still wins, as "meta keyword" has a colour other
    // than that of keyword.
    const Case cases[] = {
        {"title.function", 0xFF8DB4F2}, {"title.function.invoke", 0xFF8DB4F2},
        {"myfunction", 0xFF8DB4F2},     {"keyword", 0xFFFF895E},
        {"built_in", 0xFF6CC4B0},       {"meta keyword", 0xFFB79CE3},
        {"string", 0xFFA8CC8C},         {"title.class", 0xFF7CC4D6},
        {"comment", 0xFF7A7B82},        {"unknown", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codeScopeColor(QString::fromLatin1(c.scope)), c.colour) << c.scope;
    EXPECT_TRUE(codeScopeFormat(QStringLiteral("comment"))->fontItalic());
    EXPECT_TRUE(codeScopeFormat(QStringLiteral("emphasis"))->fontItalic());
    EXPECT_EQ(codeScopeFormat(QStringLiteral("strong"))->fontWeight(), QFont::DemiBold);
    EXPECT_FALSE(codeScopeFormat(QStringLiteral("unknown")));
}

TEST(CodeViewTest, TheHighlightColoursThePaintedText)
{
    CodeViewFixture fixture(QStringLiteral("a.py"), "def main():\n    return 1\n");
    // The highlight arrives some time after the document, so it has a wait of its own with a
    // generous limit.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return fixture.view.highlight() != nullptr; }, 15000));
    CodeBody *body = fixture.view.body();
    body->viewport()->repaint();
    const QImage picture = body->viewport()->grab().toImage();
    const QRect line = *body->partRect(QStringLiteral("code-line-0"));
    // "def" is a keyword: some pixel of the first line is drawn in the keyword colour.
    bool keyword = false;
    // Both loops stop at the first match, and only the left 60 pixels are searched, where "def"
    // stands.
    for (int y = line.top(); y < line.bottom() && !keyword; ++y)
        for (int x = line.left(); x < line.left() + 60 && !keyword; ++x) {
            const QColor c = picture.pixelColor(x, y);
            // Smoothed glyph edges blend with the background, so a range is used around the
            // keyword colour FF895E, which is red 255, green 137, blue 94.
            keyword = c.red() > 200 && c.green() > 100 && c.green() < 170 && c.blue() < 120;
        }
    EXPECT_TRUE(keyword);
}

TEST(CodeViewTest, PrettyViewHidesSymbolsAndRestoresThem)
{
    CodeViewFixture fixture(QStringLiteral("a.json"), "[1,2]");
    CodeView &view = fixture.view;
    // The buttons are deleted by this test at its end, since the view hands them to its caller.
    QList<QWidget *> extras = view.toolbarExtras();
    ASSERT_EQ(extras.size(), 3);
    auto *format = static_cast<ViewerToolButton *>(extras[0]);
    EXPECT_EQ(format->toolTip(), QStringLiteral("Show formatted"));
    // Sets a current line so that the check after formatting can show it was cleared: line numbers
    // of the raw text mean nothing in the formatted one.
    view.setCurrentLine(0);
    view.toggleFormatted();
    EXPECT_TRUE(view.formatting());
    // The button stays disabled while the formatting runs, so a second click cannot start another.
    EXPECT_FALSE(format->isEnabled());
    ASSERT_TRUE(test::processEventsUntil([&] { return view.formatted(); }));
    EXPECT_EQ(view.displayLines(), (QStringList{QStringLiteral("["), QStringLiteral("  1,"),
                                                QStringLiteral("  2"), QStringLiteral("]")}));
    EXPECT_EQ(view.currentLine(), std::nullopt);
    EXPECT_EQ(format->toolTip(), QStringLiteral("Show raw"));
    // Going back to the raw text needs no wait; the lines are there right after the call.
    view.toggleFormatted();
    EXPECT_EQ(view.displayLines(), QStringList{QStringLiteral("[1,2]")});
    for (QWidget *extra : extras)
        delete extra;
}

TEST(CodeViewTest, SymbolsTabGoesToTheSymbol)
{
    QByteArray bytes = codeTestLines(400);
    bytes += "def far_away():\n    pass\n";
    CodeViewFixture fixture(QStringLiteral("a.py"), bytes);
    CodeView &view = fixture.view;
    const QList<ViewerSidebarTab> tabs = view.sidebarTabs();
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_EQ(tabs[0].label, QStringLiteral("Symbols"));
    // Built without a parent, so the pointer here owns the list.
    std::unique_ptr<QWidget> list(tabs[0].builder(nullptr));
    auto *symbols = qobject_cast<CodeSymbolList *>(list.get());
    ASSERT_NE(symbols, nullptr);
    ASSERT_EQ(symbols->count(), 1);
    EXPECT_EQ(symbols->item(0)->data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("function far_away, line 401"));
    EXPECT_EQ(symbols->item(0)->data(Qt::UserRole).toString(), QStringLiteral("code-symbol-401"));
    // No line is current yet, so no symbol is tinted.
    EXPECT_EQ(symbols->tintOf(0), 0.0);
    emit symbols->itemActivated(symbols->item(0));
    EXPECT_EQ(view.currentLine(), 400);
    // The current symbol's row tints over 200 ms, not at once.
    EXPECT_LT(symbols->tintOf(0), 1.0);
    EXPECT_TRUE(test::processEventsUntil([&] { return symbols->tintOf(0) == 1.0; }));
    // The row gets a place only once it is laid out, which shows that the body really scrolled to
    // the symbol.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view.body()->partRect(QStringLiteral("code-row-400")).has_value(); }));
}

TEST(CodeViewTest, FindWrapsAroundAndMarksBothRowsOfACrossingMatch)
{
    QByteArray line(25'000, 'x');
    // The match covers 9,998 to 10,001: "fi" ends the first row of the line and "nd" starts the
    // second.
    line.replace(9'998, 4, "find");
    CodeViewFixture fixture(QStringLiteral("a.txt"), "find me\n" + line + "\nfind\n");
    CodeView &view = fixture.view;
    // The upper-case query finds lower-case text. The three matches are one in each line, the
    // split one counting once.
    view.findNow(QStringLiteral("FIND"));
    ASSERT_EQ(view.matchCount(), 3);
    EXPECT_EQ(view.currentMatch(), 0);
    // Stepping back from the first match wraps to the last, and the next step forward wraps to the
    // first again.
    view.previousMatch();
    EXPECT_EQ(view.currentMatch(), 2);
    view.nextMatch();
    EXPECT_EQ(view.currentMatch(), 0);
    view.nextMatch();
    // The match across the 10,000 boundary shows on both rows of its line.
    EXPECT_EQ(view.matchesInRow(1, 0, 10'000).size(), 1u);
    EXPECT_EQ(view.matchesInRow(1, 10'000, 20'000).size(), 1u);
    // Positions are relative to the row and cut at its edges: the match starts at 9,998 in the
    // first row and ends at 10,002 - 10,000 = 2 in the second.
    EXPECT_EQ(view.matchesInRow(1, 0, 10'000)[0].second.start, 9'998);
    EXPECT_EQ(view.matchesInRow(1, 10'000, 20'000)[0].second.end, 2);
    // A query of blanks counts as no query and clears the matches at once.
    view.find(QStringLiteral("  "));
    EXPECT_EQ(view.matchCount(), 0);
}

TEST(CodeViewTest, AQueryBeforeTheLoadFindsNothingUntilTheNextSearch)
{
    CodeViewFixture fixture(QStringLiteral("a.txt"), "alpha\n", false);
    fixture.view.findNow(QStringLiteral("alpha"));
    EXPECT_EQ(fixture.view.matchCount(), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.view.document() != nullptr; }));
    // The load does not run the earlier query again; it takes another search to find the match.
    EXPECT_EQ(fixture.view.matchCount(), 0);
    fixture.view.findNow(QStringLiteral("alpha"));
    EXPECT_EQ(fixture.view.matchCount(), 1);
}

TEST(CodeViewTest, UnwrappedRevealScrollsSidewaysOnlyWhenNeeded)
{
    QByteArray line(2000, 'a');
    line.replace(500, 6, "needle");
    line.replace(3, 4, "near");
    CodeViewFixture fixture(QStringLiteral("a.txt"), line + "\n");
    CodeView &view = fixture.view;
    // The view starts with wrapping on, and a wrapped line would leave nothing to scroll sideways.
    view.toggleWrap();
    ASSERT_FALSE(view.wrap());
    CodeBody *body = view.body();
    view.findNow(QStringLiteral("near"));
    // Column 3 is already in view, so revealing it must not move the text.
    EXPECT_EQ(body->horizontalScrollBar()->value(), 0);
    view.findNow(QStringLiteral("needle"));
    // The match starts 500 characters after the 12 pixel inset. Being out of view, it is brought
    // to 30% of the text area's width; the tolerance of one allows for the scroll bar's whole
    // numbers.
    const double x = 500 * body->metrics().charWidth + 12;
    const double width = body->viewport()->width() - body->metrics().gutterWidth;
    EXPECT_NEAR(body->horizontalScrollBar()->value(), x - 0.3 * width, 1.0);
}

TEST(CodeViewTest, AFarColumnOfAnUnwrappedLongRowIsDrawnAndHitWhereItIs)
{
    // Long unwrapped rows are laid out only around the columns in view: text far to the right
    // must still be painted, hit and copied at its own column.
    QByteArray line(9'000, 'a');
    // 9,000 characters stay below the 10,000 split, so the line is a single row with "needle" at
    // columns 8,500 to 8,505.
    line.replace(8'500, 6, "needle");
    CodeViewFixture fixture(QStringLiteral("a.txt"), line + "\n");
    CodeView &view = fixture.view;
    view.toggleWrap();
    CodeBody *body = view.body();
    view.findNow(QStringLiteral("needle"));
    const double charWidth = body->metrics().charWidth;
    // Makes sure the view really went far to the right; otherwise the checks below would look at
    // the first columns.
    ASSERT_GT(body->horizontalScrollBar()->value(), 8'000 * charWidth);
    body->viewport()->repaint();
    const std::optional<QRect> row = body->partRect(QStringLiteral("code-row-0"));
    ASSERT_TRUE(row);
    // Where column 0 would be in the viewport. It is far negative after the scroll, and adding a
    // column's width brings that column back into view.
    const double left = body->metrics().gutterWidth + 12 - body->horizontalScrollBar()->value();
    const auto columnX = [&](int column) { return int(std::round(left + column * charWidth)); };
    // The current match's colour sits under "needle" and not a few columns before it.
    const QImage picture = body->viewport()->grab().toImage();
    const int y = row->center().y();
    const int edge = row->top() + 2; // above the glyphs, on the match's background
    // Column 8,503 lies inside the match and 8,490 ten columns before it, so a highlight drawn a
    // little off fails one of the two checks.
    EXPECT_EQ(picture.pixel(columnX(8'503), edge), kCodeCurrentMatchColour);
    EXPECT_NE(picture.pixel(columnX(8'490), edge), kCodeCurrentMatchColour);
    // Dragging over it selects exactly it.
    QTest::mousePress(body->viewport(), Qt::LeftButton, {}, QPoint(columnX(8'500) + 1, y));
    // 8,506 is the boundary after the last letter; one extra pixel on both ends keeps the points
    // just right of their boundaries despite rounding.
    QTest::mouseMove(body->viewport(), QPoint(columnX(8'506) + 1, y));
    QTest::mouseRelease(body->viewport(), Qt::LeftButton, {}, QPoint(columnX(8'506) + 1, y));
    EXPECT_EQ(body->selectedText(), QStringLiteral("needle"));
}

TEST(CodeViewTest, ZoomAndWrapToggles)
{
    CodeViewFixture fixture(QStringLiteral("a.txt"), "a\n");
    CodeView &view = fixture.view;
    QSignalSpy changes(&view, &ViewerView::changed);
    // Zoom is held between 0.75 and 2.5, so 3 and 0.1 end at those limits.
    view.setZoom(3);
    EXPECT_DOUBLE_EQ(view.zoom(), 2.5);
    view.setZoom(0.1);
    EXPECT_DOUBLE_EQ(view.zoom(), 0.75);
    const int before = int(changes.size());
    // The step from 0.75 is only 0.0005, too small to count as a change, so no signal is sent.
    view.setZoom(0.7505);
    EXPECT_EQ(changes.size(), before);
    const QList<QWidget *> extras = view.toolbarExtras();
    // Plain text has two buttons, with wrapping first; the JSON file above has a third for
    // formatting in front.
    ASSERT_EQ(extras.size(), 2);
    EXPECT_EQ(extras[0]->toolTip(), QStringLiteral("Disable line wrapping"));
    view.toggleWrap();
    view.toolbarExtras();
    // This is the button from the first call, so buttons already handed out have to follow the new
    // state.
    EXPECT_EQ(extras[0]->toolTip(), QStringLiteral("Enable line wrapping"));
    EXPECT_EQ(view.body()->objectName(), QStringLiteral("code-lines"));
    for (QWidget *extra : extras)
        delete extra;
}

TEST(CodeViewTest, ARejectedFileShowsItsSentence)
{
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once.
    CodeViewFixture fixture(QStringLiteral("a.bin"), QByteArray("\x00\x01\x02\xff", 4));
    ASSERT_TRUE(fixture.view.error());
    EXPECT_EQ(*fixture.view.error(),
              QStringLiteral("This file is not safe to display as text. Save it to open the "
                             "original."));
    // With no text to show there is nothing to zoom, and one message takes the body's place.
    EXPECT_FALSE(fixture.view.supportsZoom());
    EXPECT_EQ(fixture.window.findChildren<ViewerMessage *>().size(), 1);
}

} // namespace
} // namespace orvo
