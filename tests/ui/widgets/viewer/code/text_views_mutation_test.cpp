// Damaged text files opened in the code and Markdown views: each one loads or shows its
// sentence, and painting, scrolling, find, the pretty view, copying and the accessibility
// children all keep working on whatever came out.

#include "ui/widgets/viewer/code/code_body.h"
#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/markdown/markdown_block_list.h"
#include "ui/widgets/viewer/markdown/markdown_view.h"
#include "ui/widgets/viewer/viewer_states.h"

#include "support/async.h"
#include "support/text_mutations.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

// Parsing a damaged file runs on a worker; on a loaded machine with the sanitizers a large one
// takes seconds, which is not what this test is about.
constexpr int kLoadMillis = 60'000;

// A host whose only action does nothing, so a view that turns to it for the default app starts no
// program during the run.
class QuietHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// Asserts nothing itself: what it catches is a crash or a sanitizer report while the area is
// driven. It paints at the top, reads the description of each accessible child, jumps to the last
// scroll position and paints again, so both ends of the content are laid out and drawn.
void exercise(QAbstractScrollArea *area)
{
    // repaint() paints before it returns, whereas update() would only queue the work and the later
    // steps could run first.
    area->viewport()->repaint();
    if (QAccessibleInterface *list = QAccessible::queryAccessibleInterface(area))
        for (int i = 0; i < list->childCount(); ++i)
            (void)list->child(i)->text(QAccessible::Description);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->viewport()->repaint();
    // Select all comes before copy so that the copy has a selection to work on, here the largest
    // one.
    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
}

// The order of the locals matters: they are destroyed in reverse, so the view goes first, while
// the host and the window it was built with still exist.
void openInCodeView(const QString &name, const QByteArray &bytes)
{
    QWidget window;
    window.resize(700, 500);
    QuietHost host;
    CodeView view(ViewerDocument{name, bytes, nullptr, std::nullopt});
    view.setClipboardWriter([](const QString &) { return true; });
    view.setNoticeSink([](const QString &) {});
    view.buildBody(&window, host)->setGeometry(0, 0, 700, 500);
    window.show();
    // A failed ASSERT leaves only this helper, so the calling loop still goes on to its next
    // input.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return view.document() || view.error(); }, kLoadMillis))
        << name.toStdString();
    // An error without a document is a valid outcome for damaged bytes, and there is then no text
    // to drive.
    if (!view.document())
        return;
    exercise(view.body());
    view.findNow(QStringLiteral("a"));
    view.nextMatch();
    // Only a document with a format has a pretty view. The toggle works in the background, so the
    // body is driven again once formatting() turns false.
    if (view.document()->format) {
        view.toggleFormatted();
        EXPECT_TRUE(test::processEventsUntil([&] { return !view.formatting(); }, kLoadMillis));
        exercise(view.body());
    }
    view.toggleWrap();
    exercise(view.body());
    view.dispose();
}

void openInMarkdownView(const QByteArray &bytes)
{
    QWidget window;
    window.resize(700, 500);
    QuietHost host;
    MarkdownView view(ViewerDocument{QStringLiteral("notes.md"), bytes, nullptr, std::nullopt});
    view.setClipboardWriter([](const QString &) { return true; });
    view.setNoticeSink([](const QString &) {});
    view.setLinkOpener([](const QUrl &) {});
    view.buildBody(&window, host)->setGeometry(0, 0, 700, 500);
    window.show();
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Three outcomes count as opened: a parsed model, an error, or a source view that has
            // its document. Only the first, with its block list, is driven below.
            return view.model() || view.error() || (view.source() && view.source()->document());
        },
        kLoadMillis));
    if (view.model() && view.blocks()) {
        exercise(view.blocks());
        view.find(QStringLiteral("a"));
        // Gives the event loop a turn between starting the search and stepping to the next match.
        QTest::qWait(1);
        view.nextMatch();
        view.blocks()->viewport()->repaint();
    }
    view.dispose();
}

TEST(TextViewsMutation, DamagedFilesOpenOrSayWhyInBothViews)
{
    // Each seed is opened under all three names, so the JSON text also reaches the XML and
    // Markdown paths. That makes 3 seeds x 12 rounds x 3 openings = 108 openings.
    const QByteArray seeds[] = {
        "{\"name\": \"Nova\", \"tags\": [1, 2.5, true, null], \"nested\": {\"a\": []}}",
        "<?xml version=\"1.0\"?>\n<plist><dict><key>a</key><string>b</string></dict></plist>",
        "# Title\n\n- [x] done\n- [ ] open\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n```py\nx = "
        "1\n```\n"
        "> quote *em* **strong** ~~del~~ [link](x) ![img](y.png)[^1]\n\n[^1]: note\n",
    };
    // The constant seed starts the generator in the same state on each run.
    std::mt19937_64 rng(5151);
    for (const QByteArray &seed : seeds) {
        for (int round = 0; round < 12; ++round) {
            // Round 0 opens the undamaged seed, the other eleven a mutated copy.
            const QByteArray bytes = round == 0 ? seed : test::textMutated(seed, rng);
            SCOPED_TRACE(bytes.toStdString());
            openInCodeView(QStringLiteral("export.json"), bytes);
            openInCodeView(QStringLiteral("feed.xml"), bytes);
            openInMarkdownView(bytes);
        }
    }
}

TEST(TextViewsMutation, DeepNestingAndLongLinesOpenInBothViews)
{
    // Sizes chosen to strain depth, width and count: brackets nested 20,000 deep, quotes and list
    // markers nested 5,000 deep, one line of 60,000 characters, and a table with 300 x 400 =
    // 120,000 body cells.
    const QByteArray inputs[] = {
        QByteArray(20'000, '[') + QByteArray(20'000, ']'),
        QByteArray("> ").repeated(5'000) + "deep",
        QByteArray("- ").repeated(5'000) + "item",
        QByteArray(60'000, 'x'),
        QByteArray("\t\r\n").repeated(10'000),
        // A table of 300 columns and 400 rows.
        QByteArray("|c").repeated(300) + "|\n" + QByteArray("|-").repeated(300) + "|\n" +
            (QByteArray("|1").repeated(300) + "|\n").repeated(400),
        // Bidirectional overrides, isolates and stray controls in text, a link and code.
        QByteArray("\xE2\x80\xAE[evil](https://example.com/\xE2\x81\xA6x) \x01\x07\x08\n"
                   "```\n\xE2\x80\xAB\x1B[31mred\xE2\x80\xAC\n```\n")
            .repeated(200),
    };
    for (const QByteArray &bytes : inputs) {
        openInCodeView(QStringLiteral("deep.json"), bytes);
        openInMarkdownView(bytes);
    }
}

} // namespace
} // namespace orvo
