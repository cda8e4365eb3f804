/*
 * Turns a text into lines of scoped spans. The thread's script answers with JSON that holds scope
 * names and a list of integer steps; highlightWithEngine checks each step and replays it into a
 * HighlightLineCollector, which cuts the runs at line feeds. An answer that does not fit the text
 * gives plain lines, while an interruption leaves as an exception. Engines belong to their
 * threads, and a locked list of them lets another thread interrupt them all.
 */
#include "services/viewer/highlight/highlighter.h"

#include "core/ignored_failure.h"
#include "core/json.h"

#include "services/viewer/highlight/highlight_script.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <mutex>
#include <stdexcept>

namespace orvo {

namespace detail {

// The last line stays open, so the next run can continue it: "ab\ncd" closes one line and leaves
// column 2. A text that ends in a line feed leaves an empty line for finish to close, hence line
// feeds + 1 lines.
void HighlightLineCollector::addText(QStringView text)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype feed = text.indexOf(u'\n', start);
        if (feed < 0) {
            addRun(int(text.size() - start));
            return;
        }
        addRun(int(feed - start));
        closeLine();
        start = feed + 1;
    }
}

void HighlightLineCollector::openNode(std::optional<QString> scope)
{
    m_scopes.push_back(std::move(scope));
}

void HighlightLineCollector::closeNode()
{
    if (!m_scopes.empty())
        m_scopes.pop_back();
}

HighlightResult HighlightLineCollector::finish()
{
    closeLine();
    return std::make_shared<const std::vector<HighlightLine>>(std::move(m_lines));
}

const QString *HighlightLineCollector::innermostScope() const
{
    // Nodes without a scope are on the stack too, so that each close matches its open; the search
    // passes over them to the nearest named one.
    for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
        if (*it)
            return &**it;
    return nullptr;
}

void HighlightLineCollector::addRun(int n)
{
    if (n <= 0)
        return;
    // With 3 units of "keyword", 1 plain and 4 of "string" the spans are 0-3 and 4-8; a further
    // "string" run of 2 at column 8 stretches the last one to 10.
    if (const QString *scope = innermostScope()) {
        if (!m_spans.empty() && m_spans.back().end == m_column && m_spans.back().scope == *scope)
            m_spans.back().end += n;
        else
            m_spans.push_back(HighlightSpan{m_column, m_column + n, *scope});
    }
    m_column += n;
}

void HighlightLineCollector::closeLine()
{
    // Only the spans and the column start anew. The open scopes stay, so a comment over several
    // lines gets a span on each line that has text.
    m_lines.push_back(HighlightLine{std::move(m_spans)});
    m_spans.clear();
    m_column = 0;
}

// The engine of one thread: highlight.js in the highlighting module's JavaScript engine.
class HighlightEngine {
public:
    HighlightEngine() : m_script(makeHighlightScript(defaultHighlightModuleDirectory())) {}
    ~HighlightEngine();

    HighlightScript &script() { return *m_script; }

private:
    std::unique_ptr<HighlightScript> m_script;
};

namespace {

// One engine per thread, made on first use and kept until the thread lets it go: the highlighting
// workers at their end, the UI thread when the application goes. The engine's heap is memory of
// its own, so each engine is destroyed on its thread rather than left to the end of the process.
thread_local std::unique_ptr<HighlightEngine> threadHighlightEngine;
std::mutex liveHighlightEnginesMutex;
std::vector<HighlightEngine *> liveHighlightEngines;

} // namespace

void releaseHighlightEngineForThisThread()
{
    threadHighlightEngine.reset();
}

HighlightEngine &highlightEngineForThisThread()
{
    // If the constructor throws, the pointer stays null and the next call tries again.
    if (!threadHighlightEngine) {
        threadHighlightEngine = std::make_unique<HighlightEngine>();
        const std::lock_guard lock(liveHighlightEnginesMutex);
        liveHighlightEngines.push_back(threadHighlightEngine.get());
        QCoreApplication *application = QCoreApplication::instance();
        if (application && application->thread() == QThread::currentThread())
            qAddPostRoutine(releaseHighlightEngineForThisThread);
    }
    return *threadHighlightEngine;
}

void interruptAllHighlightEngines()
{
    // Held through the loop because ~HighlightEngine takes the same lock before its script is
    // destroyed, so no engine in the list can go away meanwhile.
    const std::lock_guard lock(liveHighlightEnginesMutex);
    for (HighlightEngine *engine : liveHighlightEngines)
        engine->script().setInterrupted(true);
}

HighlightEngine::~HighlightEngine()
{
    const std::lock_guard lock(liveHighlightEnginesMutex);
    std::erase(liveHighlightEngines, this);
}

void interruptHighlightEngine(HighlightEngine &engine, bool interrupted)
{
    engine.script().setInterrupted(interrupted);
}

HighlightResult highlightWithEngine(HighlightEngine &engine, const QString &text,
                                    const QString &language)
{
    detail::HighlightLineCollector collector;
    if (!canHighlightLanguage(language)) {
        collector.addText(text);
        return collector.finish();
    }
    const std::optional<QString> answer = engine.script().walk(text, language);
    // Asked before the answer is looked at: walk gives none for an interruption as well, and a
    // stopped run would otherwise pass for a finished one with plain lines.
    if (engine.script().isInterrupted())
        throw HighlightInterrupted();
    if (!answer)
        return emptyHighlightLines(text);
    const std::optional<Json> walked = json::parse(answer->toUtf8());
    if (!walked || !walked->is_array() || walked->size() != 2 || !(*walked)[0].is_array() ||
        !(*walked)[1].is_array())
        return emptyHighlightLines(text);
    std::vector<QString> scopes;
    for (const Json &scope : (*walked)[0]) {
        if (!scope.is_string())
            return emptyHighlightLines(text);
        scopes.push_back(json::toQString(scope));
    }
    qsizetype position = 0;
    // A step of 0 or more is a run of that many UTF-16 units, -1 closes a node, -2 opens one
    // without a scope, and -3 - k opens one with scope k. For "int x" with scopes ["keyword"], the
    // steps -3, 3, -1, 2 give k = 0, a span 0-3 and two plain units.
    for (const Json &op : (*walked)[1]) {
        if (!op.is_number_integer())
            return emptyHighlightLines(text);
        const std::int64_t value = op.get<std::int64_t>();
        if (value >= 0) {
            // Compared with what is left of the text, so that a huge value cannot overflow a sum
            // with position.
            if (value > text.size() - position)
                return emptyHighlightLines(text);
            collector.addText(QStringView(text).mid(position, qsizetype(value)));
            position += qsizetype(value);
        } else if (value == -1) {
            collector.closeNode();
        } else if (value == -2) {
            collector.openNode(std::nullopt);
        } else {
            const std::int64_t k = -value - 3;
            if (k >= std::int64_t(scopes.size()))
                return emptyHighlightLines(text);
            collector.openNode(scopes[size_t(k)]);
        }
    }
    // The tree's text is the whole text; anything else is a highlighter failure.
    if (position != text.size())
        return emptyHighlightLines(text);
    return collector.finish();
}

} // namespace detail

bool canHighlightLanguage(const QString &language)
{
    static const QSet<QString> modes(highlightLanguages().begin(), highlightLanguages().end());
    return modes.contains(language);
}

HighlightResult emptyHighlightLines(const QString &text)
{
    return std::make_shared<const std::vector<HighlightLine>>(size_t(text.count(u'\n') + 1));
}

HighlightResult highlightCodeSync(const QString &text, const QString &language)
{
    if (!canHighlightLanguage(language)) {
        detail::HighlightLineCollector collector;
        collector.addText(text);
        return collector.finish();
    }
    detail::HighlightEngine *found = nullptr;
    try {
        found = &detail::highlightEngineForThisThread();
    } catch (const HighlightModuleMissing &) {
        // Its sentence is in the log already.
        return emptyHighlightLines(text);
    } catch (const std::exception &) {
        ignoreFailure("loading the syntax highlighter");
        return emptyHighlightLines(text);
    }
    detail::HighlightEngine &engine = *found;
    try {
        return detail::highlightWithEngine(engine, text, language);
    } catch (const detail::HighlightInterrupted &) {
        // The interruption lasts until cleared; without this, every later run on this thread's
        // engine would be stopped as well.
        interruptHighlightEngine(engine, false);
        return emptyHighlightLines(text);
    }
}

} // namespace orvo
