// Reads a text file as the viewer does and prints what it found, with the time of each job and
// the peak memory.
//   read_text_document FILE [--lines N]
// A .md or .markdown file goes through the Markdown parse job: blocks and outline. Any other file
// is parsed as a code document (on a worker, as the code view does), then highlighted with the
// highlighting job: language, lines, rows, notes, symbols and the first N highlighted lines
// (10 by default), each span as [scope|text].

#include "services/viewer/highlight/highlight_job.h"
#include "services/viewer/text/code_document.h"
#include "services/viewer/text/markdown_parse_job.h"

#include <QCoro/QCoroFuture>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

using TextClock = std::chrono::steady_clock;

// The conversion to a double count of milliseconds keeps the fraction, so a job of 250
// microseconds reads as 0.25 rather than 0. The clock is steady, so a change of the system time
// can't distort a figure.
double millisSince(TextClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TextClock::now() - start).count();
}

// On Linux ru_maxrss is the largest resident size so far in KiB, the unit runAndQuit prints. It
// never falls, so the figure covers the whole run and not just the last job.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. A value outside the cases falls through to "?".
const char *blockKindName(orvo::MarkdownBlock::Kind kind)
{
    switch (kind) {
    case orvo::MarkdownBlock::Kind::paragraph:
        return "paragraph";
    case orvo::MarkdownBlock::Kind::heading:
        return "heading";
    case orvo::MarkdownBlock::Kind::code:
        return "code";
    case orvo::MarkdownBlock::Kind::list:
        return "list";
    case orvo::MarkdownBlock::Kind::quote:
        return "quote";
    case orvo::MarkdownBlock::Kind::table:
        return "table";
    case orvo::MarkdownBlock::Kind::rule:
        return "rule";
    }
    return "?";
}

// Line breaks and tabs become two visible characters each before the cut, so they count towards
// the width. A text of 71 characters after that step keeps its first 70 and gains the ellipsis;
// one of exactly 70 stays whole.
QString oneLine(QString text, int width = 70)
{
    text.replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t"));
    return text.size() > width ? text.left(width) + QStringLiteral("…") : text;
}

// The result becomes the exit code: 0 for a parsed document, 1 when the job fails with a
// UserFacingError. The bytes are taken by value because the coroutine suspends, and a reference
// could outlive the caller's data.
QCoro::Task<int> readMarkdown(QByteArray bytes)
{
    const auto started = TextClock::now();
    orvo::MarkdownParseJob job = orvo::startMarkdownParseJob(std::move(bytes));
    orvo::MarkdownDocumentHandle document;
    try {
        document = co_await job.future();
    } catch (const orvo::UserFacingError &error) {
        std::printf("not rendered: %s (%.1f ms)\n", qPrintable(error.message()),
                    millisSince(started));
        co_return 1;
    }
    std::printf("markdown: %zu blocks, %zu headings, renderable %s, truncated %s, note %s "
                "(%.1f ms)\n",
                document->blocks.size(), document->headings.size(),
                document->renderable ? "yes" : "no", document->truncated ? "yes" : "no",
                qPrintable(document->encodingNote.value_or(QStringLiteral("(none)"))),
                millisSince(started));
    std::printf("outline:\n");
    // The indent is two spaces per level on top of the two in the format, so a level 3 title
    // starts after eight spaces.
    for (const orvo::MarkdownHeading &heading : document->headings)
        std::printf("  %s%s (block %d)\n", qPrintable(QString(heading.level * 2, u' ')),
                    qPrintable(heading.title), heading.blockIndex);
    std::printf("blocks:\n");
    for (size_t i = 0; i < document->blocks.size(); ++i) {
        const orvo::MarkdownBlock &block = *document->blocks[i];
        QString detail;
        // Each cast relies on kind naming the block's real type. A new branch must test the kind
        // before casting; kinds without a branch print no detail.
        if (block.kind == orvo::MarkdownBlock::Kind::code)
            detail = QStringLiteral(" info=") +
                     static_cast<const orvo::MarkdownCodeBlock &>(block).info().value_or(
                         QStringLiteral("-"));
        else if (block.kind == orvo::MarkdownBlock::Kind::list)
            detail = QStringLiteral(" items=%1")
                         .arg(static_cast<const orvo::MarkdownList &>(block).items.size());
        else if (block.kind == orvo::MarkdownBlock::Kind::table)
            detail = QStringLiteral(" rows=%1")
                         .arg(static_cast<const orvo::MarkdownTable &>(block).rows.size());
        std::printf("  %3zu %s%s: %s\n", i, blockKindName(block.kind), qPrintable(detail),
                    qPrintable(oneLine(orvo::markdownBlockText(block))));
    }
    co_return 0;
}

// Parses first and highlights second, with a separate time for each. A rejected parse or a failed
// highlight gives 1; a document that isn't to be highlighted ends early with 0.
QCoro::Task<int> readCode(QString name, QByteArray bytes, int shownLines)
{
    const auto started = TextClock::now();
    QFuture<orvo::CodeDocument> parsing = QtConcurrent::run(orvo::parseCodeDocument, name, bytes);
    orvo::CodeDocument document;
    try {
        document = co_await parsing;
    } catch (const orvo::CodeDocumentRejected &rejected) {
        std::printf("rejected: %s\n", qPrintable(rejected.message()));
        co_return 1;
    }
    // Taken before the splitting below, so that the tool's own work on lines and rows isn't
    // charged to the parser.
    const double parseMillis = millisSince(started);
    // Empty parts are kept: "a\nb\n" counts as three lines, the last one empty, and an empty text
    // as one.
    const QStringList lines = document.text.split(u'\n');
    const orvo::CodeRows rows = orvo::splitCodeRows(lines);
    std::printf("code: language %s, %lld lines, %d rows, truncated %s, highlightable %s, pretty "
                "view %s, note %s (%.1f ms)\n",
                qPrintable(document.language.value_or(QStringLiteral("(plain text)"))),
                static_cast<long long>(lines.size()), rows.length(),
                document.truncated ? "yes" : "no", document.highlightable ? "yes" : "no",
                document.format ? (*document.format == orvo::CodeFormat::json ? "json" : "xml")
                                : "none",
                qPrintable(document.encodingNote.value_or(QStringLiteral("(none)"))), parseMillis);
    std::printf("symbols: %zu\n", document.symbols.size());
    for (const orvo::CodeSymbol &symbol : document.symbols)
        std::printf("  %5d %-8s %s\n", symbol.line, qPrintable(symbol.kind),
                    qPrintable(symbol.name));
    // This test also guards the dereference of the language below, so it has to stay ahead of the
    // highlighting job.
    if (!document.language || !document.highlightable)
        co_return 0;
    const auto highlightStarted = TextClock::now();
    orvo::HighlightJob job = orvo::startHighlightJob(document.text, *document.language);
    orvo::HighlightResult highlighted;
    try {
        highlighted = co_await job.future();
    } catch (const std::exception &failed) {
        std::printf("highlighting failed: %s\n", failed.what());
        co_return 1;
    }
    std::printf("highlighted %zu lines (%.1f ms); the first %d:\n", highlighted->size(),
                millisSince(highlightStarted), shownLines);
    // Result line l is paired with lines[l], which holds only while the highlighter divides the
    // text at the same line breaks as the split above. A count of zero or less prints no lines.
    for (int l = 0; l < shownLines && l < int(highlighted->size()); ++l) {
        const QString &line = lines[l];
        QString out;
        int at = 0;
        // Rebuilds the line with its spans marked; "at" is the end of what has been copied. For
        // "int x;" and a span from 0 to 3 with scope "keyword" the result is "[keyword|int] x;".
        // Spans must come in ascending order without overlap, since a negative length makes mid()
        // return the rest of the line.
        for (const orvo::HighlightSpan &span : (*highlighted)[size_t(l)].spans) {
            out += line.mid(at, span.start - at);
            out += u'[' + span.scope + u'|' + line.mid(span.start, span.end - span.start) + u']';
            at = span.end;
        }
        out += line.mid(at);
        std::printf("  %4d %s\n", l + 1, qPrintable(out));
    }
    co_return 0;
}

// Stores the code through exitCode before asking the event loop to quit, because main returns that
// variable and not the result of exec(). The pointer must stay valid until the coroutine ends.
QCoro::Task<> runAndQuit(QString path, QByteArray bytes, int shownLines, int *exitCode)
{
    // Only the part after the last dot counts, in any case: "README.MD" is read as Markdown,
    // "notes.md.txt" as code.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"md" || suffix == u"markdown")
        *exitCode = co_await readMarkdown(std::move(bytes));
    else
        *exitCode = co_await readCode(QFileInfo(path).fileName(), std::move(bytes), shownLines);
    std::printf("peak memory: %ld KiB\n", peakKilobytes());
    QCoreApplication::exit(*exitCode);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: read_text_document FILE [--lines N]\n");
        return 2;
    }
    // indexOf gives -1 without the option, and the default of 10 then holds, as it does when no
    // value follows. A value that isn't a number turns into 0.
    const qsizetype linesAt = arguments.indexOf(QStringLiteral("--lines"));
    const int shownLines =
        linesAt > 0 && linesAt + 1 < arguments.size() ? arguments[linesAt + 1].toInt() : 10;
    QFile file(arguments[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(arguments[1]));
        return 1;
    }
    int exitCode = 0;
    // The timer starts the work inside the event loop, since a call of exit() before exec() would
    // have no effect. The returned task is dropped, but QCoro keeps the coroutine going until it
    // finishes. The captured locals stay alive because main waits in exec().
    QTimer::singleShot(0, [&] { runAndQuit(arguments[1], file.readAll(), shownLines, &exitCode); });
    app.exec();
    return exitCode;
}
