#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

// Syntax highlighting with highlight.js 11 in the highlighting module's JavaScript engine
// (highlight_script.h), cut into lines of scoped spans. The engine is made once per thread with the grammar of every language id registered under that
// id; the highlighting jobs run it on their worker threads (highlight_job.h).
//
//   const HighlightResult lines = highlightCodeSync(text, QStringLiteral("cpp"));
namespace orvo {

struct HighlightSpan {
    int start = 0; // UTF-16 offsets within the line, start < end
    int end = 0;
    QString scope; // the highlighter's scope name, "keyword", "title.function", ...

    bool operator==(const HighlightSpan &) const = default;
};

struct HighlightLine {
    std::vector<HighlightSpan> spans; // ordered, not overlapping; text outside them is plain
    bool operator==(const HighlightLine &) const = default;
};

// One line per line of the text (line feeds + 1); shared and never changed once made.
using HighlightResult = std::shared_ptr<const std::vector<HighlightLine>>;

// The 36 language ids with a grammar.
bool canHighlightLanguage(const QString &language);

// Highlights on the calling thread. A highlighter failure gives one empty line per line.
HighlightResult highlightCodeSync(const QString &text, const QString &language);

// One empty line per line of the text.
HighlightResult emptyHighlightLines(const QString &text);

namespace detail {

class HighlightEngine;

// Receives the highlighter's text runs and nodes and cuts them into lines: a run takes the
// innermost node scope that is not null, adjacent runs of one scope merge into one span, and
// plain runs make none.
class HighlightLineCollector {
public:
    void addText(QStringView text);
    void openNode(std::optional<QString> scope);
    void closeNode();
    HighlightResult finish();

private:
    const QString *innermostScope() const;
    void addRun(int n);
    void closeLine();

    std::vector<HighlightLine> m_lines;
    std::vector<std::optional<QString>> m_scopes;
    std::vector<HighlightSpan> m_spans;
    int m_column = 0;
};

// Thrown out of a highlighting run whose engine was interrupted: it has no result.
class HighlightInterrupted : public std::exception {
public:
    const char *what() const noexcept override { return "highlighting interrupted"; }
};

// The calling thread's engine, made on first use and kept for the thread's life.
HighlightEngine &highlightEngineForThisThread();
// Destroys the calling thread's engine; a thread that made one calls it before it ends.
void releaseHighlightEngineForThisThread();
// Interrupts every engine of the process, for the application's end.
void interruptAllHighlightEngines();
// Stops the script that runs in `engine` now; safe from any thread.
void interruptHighlightEngine(HighlightEngine &engine, bool interrupted);
// highlightCodeSync on a given engine; throws HighlightInterrupted when it was interrupted.
HighlightResult highlightWithEngine(HighlightEngine &engine, const QString &text,
                                    const QString &language);

} // namespace detail

} // namespace orvo
