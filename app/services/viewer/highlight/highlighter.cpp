#include "services/viewer/highlight/highlighter.h"

#include "core/ignored_failure.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>

#include <mutex>
#include <stdexcept>

namespace orvo {

namespace {

const QStringList &highlightModes()
{
    static const QStringList modes = {
        "bash",     "c",          "cpp",        "csharp",     "css",     "dart",
        "diff",     "dockerfile", "go",         "gradle",     "graphql", "ini",
        "java",     "javascript", "json",       "kotlin",     "less",    "lua",
        "makefile", "markdown",   "objectivec", "perl",       "php",     "powershell",
        "protobuf", "python",     "r",          "ruby",       "rust",    "scala",
        "scss",     "sql",        "swift",      "typescript", "xml",     "yaml"};
    return modes;
}

QLoggingCategory::CategoryFilter previousHighlightLogFilter = nullptr;

// The engine's compiler warns about highlight.js's own style (functions that use variables
// declared further down) on every load; that says nothing about our input.
void quietHighlightCompilerLog(QLoggingCategory *category)
{
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtWarningMsg, false);
    } else if (previousHighlightLogFilter) {
        previousHighlightLogFilter(category);
    }
}

// The engine's regular expressions know the u flag but no Unicode property escapes, which the
// python and xml grammars use for identifiers and tag names. They get explicit ranges instead:
// the letters of the common scripts (Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, Indic,
// Thai, Georgian, Hangul, Kana and CJK), so such names still highlight as names.
QString engineCompatibleGrammar(QString source)
{
    static const QString letters =
        QStringLiteral("A-Za-z\\u00AA\\u00B5\\u00BA\\u00C0-\\u00D6\\u00D8-\\u00F6\\u00F8-\\u02C1"
                       "\\u0370-\\u0373\\u0376-\\u03FF\\u0400-\\u0481\\u048A-\\u052F\\u0531-\\u0587"
                       "\\u05D0-\\u05EA\\u0620-\\u064A\\u0900-\\u0DFF\\u0E01-\\u0E30\\u10A0-\\u10FF"
                       "\\u1100-\\u11FF\\u1E00-\\u1FFF\\u3040-\\u30FF\\u3400-\\u4DBF\\u4E00-\\u9FFF"
                       "\\uAC00-\\uD7A3\\uF900-\\uFAFF");
    const QString continuing = letters + QStringLiteral("0-9_\\u00B7\\u0300-\\u036F");
    source.replace(QStringLiteral("\\p{XID_Start}"), letters);
    source.replace(QStringLiteral("\\p{XID_Continue}*"), u'[' + continuing + QStringLiteral("]*"));
    source.replace(QStringLiteral("\\p{XID_Continue}"), continuing);
    source.replace(QStringLiteral("\\p{L}"), letters);
    // With the u flag the engine's combined matcher loses its place after the first match of a
    // mode (the rest of a python file came out plain); the ranges above need no u flag.
    source.replace(QStringLiteral("unicodeRegex: true,"), QStringLiteral("unicodeRegex: false,"));
    return source;
}

QString highlightResourceText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing highlighter resource " + path.toStdString());
    return QString::fromUtf8(file.readAll());
}

} // namespace

namespace detail {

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
    for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
        if (*it)
            return &**it;
    return nullptr;
}

void HighlightLineCollector::addRun(int n)
{
    if (n <= 0)
        return;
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
    m_lines.push_back(HighlightLine{std::move(m_spans)});
    m_spans.clear();
    m_column = 0;
}

class HighlightEngine {
public:
    HighlightEngine()
    {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            previousHighlightLogFilter = QLoggingCategory::installFilter(quietHighlightCompilerLog);
        });
        // The engine reads `__proto__: null` in an object literal as a property named __proto__
        // (ES5), which highlight.js would then try to freeze as an object; the literal only
        // drops the prototype of a namespace object, so it goes.
        QString coreSource = highlightResourceText(QStringLiteral(":/highlightjs/lib/core.js"));
        coreSource.replace(QStringLiteral("\n  __proto__: null,"), QStringLiteral("\n"));
        // The walk highlights a long text in slices, each continuing the mode of the one before
        // (highlight_walk.js); the public entry takes no continuation, the inner one does.
        const QString api = QStringLiteral("Object.assign(hljs, {\n    highlight,\n");
        if (!coreSource.contains(api))
            throw std::runtime_error("highlight.js has no inner highlight entry");
        coreSource.replace(
            api, QStringLiteral("Object.assign(hljs, {\n    orvoHighlightSlice: _highlight,\n"
                                "    highlight,\n"));
        // highlight.js ships as CommonJS modules: each file runs with a `module` of its own.
        const QJSValue core = m_engine.evaluate(
            QStringLiteral("(function(){var module={exports:{}};var exports=module.exports;\n") +
                coreSource + QStringLiteral("\n;return module.exports;})()"),
            QStringLiteral("core.js"));
        if (core.isError())
            throw std::runtime_error("highlight.js did not load: " + core.toString().toStdString());
        m_engine.globalObject().setProperty(QStringLiteral("hljs"), core);
        QJSValue registerLanguage = core.property(QStringLiteral("registerLanguage"));
        for (const QString &mode : highlightModes()) {
            const QString name = QStringLiteral("lib/languages/") + mode + QStringLiteral(".js");
            const QJSValue grammar = m_engine.evaluate(
                QStringLiteral(
                    "(function(){var module={exports:{}};var exports=module.exports;\n") +
                    engineCompatibleGrammar(
                        highlightResourceText(QStringLiteral(":/highlightjs/") + name)) +
                    QStringLiteral("\n;return module.exports;})()"),
                name);
            const QJSValue registered = registerLanguage.callWithInstance(core, {mode, grammar});
            if (grammar.isError() || registered.isError())
                throw std::runtime_error("highlight.js grammar did not load: " +
                                         mode.toStdString());
        }
        const QJSValue walk = m_engine.evaluate(
            highlightResourceText(QStringLiteral(":/highlightjs/highlight_walk.js")) +
                QStringLiteral("\norvoHighlight"),
            QStringLiteral("highlight_walk.js"));
        if (!walk.isCallable())
            throw std::runtime_error("the highlighter's walk did not load");
        m_highlight = walk;
    }

    ~HighlightEngine();

    QJSEngine &engine() { return m_engine; }
    QJSValue &highlight() { return m_highlight; }

private:
    QJSEngine m_engine;
    QJSValue m_highlight;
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
    const std::lock_guard lock(liveHighlightEnginesMutex);
    for (HighlightEngine *engine : liveHighlightEngines)
        engine->engine().setInterrupted(true);
}

HighlightEngine::~HighlightEngine()
{
    const std::lock_guard lock(liveHighlightEnginesMutex);
    std::erase(liveHighlightEngines, this);
}

void interruptHighlightEngine(HighlightEngine &engine, bool interrupted)
{
    engine.engine().setInterrupted(interrupted);
}

HighlightResult highlightWithEngine(HighlightEngine &engine, const QString &text,
                                    const QString &language)
{
    detail::HighlightLineCollector collector;
    if (!canHighlightLanguage(language)) {
        collector.addText(text);
        return collector.finish();
    }
    const QJSValue answer = engine.highlight().call({text, language});
    if (engine.engine().isInterrupted())
        throw HighlightInterrupted();
    if (answer.isError() || !answer.isString())
        return emptyHighlightLines(text);
    const std::optional<Json> walked = json::parse(answer.toString().toUtf8());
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
    for (const Json &op : (*walked)[1]) {
        if (!op.is_number_integer())
            return emptyHighlightLines(text);
        const std::int64_t value = op.get<std::int64_t>();
        if (value >= 0) {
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
    static const QSet<QString> modes(highlightModes().begin(), highlightModes().end());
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
    } catch (const std::exception &) {
        ignoreFailure("loading the syntax highlighter");
        return emptyHighlightLines(text);
    }
    detail::HighlightEngine &engine = *found;
    try {
        return detail::highlightWithEngine(engine, text, language);
    } catch (const detail::HighlightInterrupted &) {
        interruptHighlightEngine(engine, false);
        return emptyHighlightLines(text);
    }
}

} // namespace orvo
