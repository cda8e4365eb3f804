#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

// highlight.js in a JavaScript engine, behind a narrow interface: the engine (Qt QML's QJSEngine,
// and what libQt6Qml pulls in) is linked only by the highlighting module beside App
// (libOrvoHighlight.so, script/), which the first code document highlighted loads instead of
// every start.
namespace orvo {

// The language ids with a grammar, in the order the engine registers them (each one's grammar is
// lib/languages/<id>.js of highlight.js).
inline const QStringList &highlightLanguages()
{
    static const QStringList languages = {
        "bash",     "c",          "cpp",        "csharp",     "css",     "dart",
        "diff",     "dockerfile", "go",         "gradle",     "graphql", "ini",
        "java",     "javascript", "json",       "kotlin",     "less",    "lua",
        "makefile", "markdown",   "objectivec", "perl",       "php",     "powershell",
        "protobuf", "python",     "r",          "ruby",       "rust",    "scala",
        "scss",     "sql",        "swift",      "typescript", "xml",     "yaml"};
    return languages;
}

class HighlightScript {
public:
    virtual ~HighlightScript() = default;

    // highlight_walk.js's answer for `text` in `language` (a JSON text of scopes and runs), or
    // none when the script failed or was interrupted.
    virtual std::optional<QString> walk(const QString &text, const QString &language) = 0;
    // Stops the script that runs now, and every later one until cleared; safe from any thread.
    virtual void setInterrupted(bool interrupted) = 0;
    virtual bool isInterrupted() const = 0;
};

inline constexpr char kHighlightModuleFile[] = "libOrvoHighlight.so";
inline constexpr char kHighlightModuleEntry[] = "orvoMakeHighlightScript";
// The module's entry: a new engine with every grammar loaded, owned by the caller, or nullptr
// with why not in `failure`.
using HighlightModuleEntry = HighlightScript *(*)(QString *failure);

// The module could not be loaded; its sentence was logged when that was first found.
class HighlightModuleMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new engine from the module in `moduleDirectory`, for the calling thread only. Throws
// HighlightModuleMissing with the module's sentence ("Code is shown without highlighting: the
// highlighting module … could not be loaded (…).", logged once), or std::runtime_error when the
// engine did not start. The module is loaded once and stays loaded; safe on any thread.
std::unique_ptr<HighlightScript> makeHighlightScript(const QString &moduleDirectory);
// The folder App (or the program holding the readers) lies in, where the module lies.
QString defaultHighlightModuleDirectory();

} // namespace orvo
