/*
 * Checks how a text and a language name become one list of scoped spans per line. Most tests call
 * highlightCodeSync and compare its spans with tables, some through highlightSummary, which turns
 * spans back into text. The collector is also driven by hand, so its merging can be checked
 * without a grammar. The interrupt test crosses threads: a worker publishes its engine through an
 * atomic pointer, and the test thread interrupts that engine and then waits for the worker.
 */
#include "services/viewer/highlight/highlighter.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

namespace orvo {
namespace {

// "scope:text" of every span of the result, lines joined with " | ".
QString highlightSummary(const QString &text, const HighlightResult &lines)
{
    // split keeps empty parts, so "a\n" gives two entries and entry l is the text of result line
    // l. Span offsets count from the start of that line, not of the whole text.
    const QStringList textLines = text.split(u'\n');
    QStringList out;
    for (size_t l = 0; l < lines->size(); ++l) {
        QStringList spans;
        for (const HighlightSpan &span : (*lines)[l].spans)
            spans.push_back(span.scope + u':' +
                            textLines[qsizetype(l)].mid(span.start, span.end - span.start));
        out.push_back(spans.join(u' '));
    }
    return out.join(QStringLiteral(" | "));
}

TEST(Highlighter, GivesOneLinePerLineOfTheText)
{
    const struct {
        const char *text;
        const char *language;
        size_t lines;
    } cases[] = {
        {"", "cpp", 1},
        {"a\n", "cpp", 2},
        {"a\nb\nc", "python", 3},
        {"x\n\n", "cobol", 3},
    };
    for (const auto &c : cases) {
        const HighlightResult lines =
            highlightCodeSync(QString::fromUtf8(c.text), QString::fromLatin1(c.language));
        EXPECT_EQ(lines->size(), c.lines) << c.text;
    }
    // A language the highlighter cannot handle still gets its lines, but with no spans in them.
    const HighlightResult plain =
        highlightCodeSync(QStringLiteral("SELECT 1\nx"), QStringLiteral("cobol"));
    for (const HighlightLine &line : *plain)
        EXPECT_TRUE(line.spans.empty());
}

TEST(Highlighter, NamesTheScopesOfTheGrammar)
{
    const struct {
        const char *language;
        const char *text;
        // Written as highlightSummary prints it. In the xml row, the two spaces after "tag:" are a
        // span holding one space, then the separator.
        const char *spans;
    } cases[] = {
        // Adjacent runs of one scope are one span: "]}" below.
        {"json", "{\"a\": [1, \"x\"]}",
         "punctuation:{ attr:\"a\" punctuation:: punctuation:[ number:1 punctuation:, string:\"x\" "
         "punctuation:]}"},
        {"python", "def f():\n    return 'x'",
         "keyword:def title.function:f | keyword:return string:'x'"},
        {"cpp", "// note\nint x = 42;", "comment:// note | type:int number:42"},
        // The variable inside the string is a node of its own within the string's node.
        {"bash", "echo \"$HOME\"", "built_in:echo string:\" variable:$HOME string:\""},
        {"python", "def caf\u00E9():", "keyword:def title.function:caf\u00E9"},
        {"xml", "<r\u00E9sum\u00E9 a=\"1\"/>",
         "tag:< name:r\u00E9sum\u00E9 tag:  attr:a tag:= string:\"1\" tag:/>"},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString summary =
            highlightSummary(text, highlightCodeSync(text, QString::fromLatin1(c.language)));
        EXPECT_EQ(summary, QString::fromUtf8(c.spans)) << c.language << ": " << qPrintable(summary);
    }
    EXPECT_TRUE(canHighlightLanguage(QStringLiteral("protobuf")));
    EXPECT_FALSE(canHighlightLanguage(QStringLiteral("cobol")));
}

// Long texts go to the highlighter in slices; a mode open at a cut goes on in the next slice.
TEST(Highlighter, ModesCarryAcrossTheSlicesOfALongText)
{
    struct Case {
        const char *language;
        QString open;
        QString body;
        QString close;
        QString scope;
    };
    const Case cases[] = {
        {"cpp", QStringLiteral("/*"), QStringLiteral(" inside a long comment"),
         QStringLiteral("*/"), QStringLiteral("comment")},
        {"python", QStringLiteral("s = \"\"\""), QStringLiteral("text of a long string"),
         QStringLiteral("\"\"\""), QStringLiteral("string")},
    };
    for (const Case &c : cases) {
        QString text = c.open + u'\n';
        // The bodies come to about 46,000 characters for cpp and 44,000 for python.
        for (int i = 0; i < 2000; ++i)
            text += c.body + u'\n';
        text += c.close + QStringLiteral("\nint after;\n");
        const HighlightResult lines = highlightCodeSync(text, QString::fromLatin1(c.language));
        // One opening line, 2000 body lines, the closing line, "int after;" and the empty line
        // after the last newline make 2004.
        ASSERT_EQ(lines->size(), 2004u) << c.language;
        for (int i = 1; i <= 2000; ++i) {
            const std::vector<HighlightSpan> &spans = (*lines)[size_t(i)].spans;
            ASSERT_EQ(spans.size(), 1u) << c.language << " line " << i;
            EXPECT_EQ(spans[0].scope, c.scope) << c.language << " line " << i;
            EXPECT_EQ(spans[0].end, c.body.size()) << c.language << " line " << i;
        }
    }
}

TEST(Highlighter, IllegalInputIsSkippedNotReported)
{
    const QString text = QStringLiteral("{\"a\": @@@ 1}\n}}}");
    const HighlightResult lines = highlightCodeSync(text, QStringLiteral("json"));
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_FALSE((*lines)[0].spans.empty());
}

TEST(Highlighter, TheCollectorMergesRunsOfOneScopeAndLeavesPlainTextOut)
{
    detail::HighlightLineCollector collector;
    collector.openNode(QStringLiteral("string"));
    collector.addText(u"ab");
    collector.openNode(std::nullopt); // transparent: the string scope goes on
    collector.addText(u"cd");
    collector.closeNode();
    collector.closeNode();
    collector.addText(u" plain ");
    collector.openNode(QStringLiteral("keyword"));
    collector.addText(u"if\nelse");
    collector.closeNode();
    collector.closeNode(); // one close too many is ignored
    // A closing newline still opens a line, so the result has a third, empty one.
    collector.addText(u"\n");
    const HighlightResult lines = collector.finish();
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0].spans, (std::vector<HighlightSpan>{{0, 4, QStringLiteral("string")},
                                                             {11, 13, QStringLiteral("keyword")}}));
    EXPECT_EQ((*lines)[1].spans, (std::vector<HighlightSpan>{{0, 4, QStringLiteral("keyword")}}));
    EXPECT_TRUE((*lines)[2].spans.empty());
}

TEST(Highlighter, AnInterruptStopsARunningScript)
{
    QString big;
    for (int i = 0; i < 40'000; ++i)
        big += QStringLiteral("int f%1(int a) { return a * %1; } // line\n").arg(i);
    std::atomic<detail::HighlightEngine *> running{nullptr};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> ended{false};
    QThread *thread = QThread::create([&] {
        detail::HighlightEngine &engine = detail::highlightEngineForThisThread();
        // Published before the run starts, so the test thread can reach the engine while this
        // thread is busy in it.
        running = &engine;
        try {
            detail::highlightWithEngine(engine, big, QStringLiteral("cpp"));
        } catch (const detail::HighlightInterrupted &) {
            interrupted = true;
        }
        detail::releaseHighlightEngineForThisThread();
        ended = true;
    });
    thread->start();
    while (!running)
        QThread::msleep(1);
    // Gives the worker time to get into the script, so that the interrupt meets a running walk.
    QThread::msleep(50);
    detail::interruptHighlightEngine(*running, true);
    // wait returns false after ten seconds, so an interrupt that does not stop the script fails
    // here instead of hanging the test.
    EXPECT_TRUE(thread->wait(10'000));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(interrupted);
    delete thread;
}

} // namespace
} // namespace orvo
