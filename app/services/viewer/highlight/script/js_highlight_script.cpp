#include "services/viewer/highlight/script/js_highlight_script.h"

#include <QFile>
#include <QLoggingCategory>

#include <mutex>
#include <stdexcept>

namespace orvo {

namespace {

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

JsHighlightScript::JsHighlightScript()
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
    coreSource.replace(api,
                       QStringLiteral("Object.assign(hljs, {\n    orvoHighlightSlice: _highlight,\n"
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
    for (const QString &mode : highlightLanguages()) {
        const QString name = QStringLiteral("lib/languages/") + mode + QStringLiteral(".js");
        const QJSValue grammar = m_engine.evaluate(
            QStringLiteral("(function(){var module={exports:{}};var exports=module.exports;\n") +
                engineCompatibleGrammar(
                    highlightResourceText(QStringLiteral(":/highlightjs/") + name)) +
                QStringLiteral("\n;return module.exports;})()"),
            name);
        const QJSValue registered = registerLanguage.callWithInstance(core, {mode, grammar});
        if (grammar.isError() || registered.isError())
            throw std::runtime_error("highlight.js grammar did not load: " + mode.toStdString());
    }
    const QJSValue walk =
        m_engine.evaluate(highlightResourceText(QStringLiteral(":/highlightjs/highlight_walk.js")) +
                              QStringLiteral("\norvoHighlight"),
                          QStringLiteral("highlight_walk.js"));
    if (!walk.isCallable())
        throw std::runtime_error("the highlighter's walk did not load");
    m_highlight = walk;
}

std::optional<QString> JsHighlightScript::walk(const QString &text, const QString &language)
{
    const QJSValue answer = m_highlight.call({text, language});
    if (m_engine.isInterrupted() || answer.isError() || !answer.isString())
        return std::nullopt;
    return answer.toString();
}

} // namespace orvo
