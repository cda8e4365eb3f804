#include "platform/stack_trace.h"

#include <QDir>

#include <backtrace.h>

#include <cstdint>
#include <optional>

namespace orvo {
namespace {

// The top of the source tree (the folder holding app/ and tests/), taken from where this file was
// compiled.
const QString &sourceRoot()
{
    static const QString root = [] {
        const QString self = QDir::cleanPath(QString::fromUtf8(__FILE__));
        const QString suffix = QStringLiteral("app/platform/stack_trace.cpp");
        return self.endsWith(suffix) ? self.left(self.size() - suffix.size()) : QString();
    }();
    return root;
}

backtrace_state *state()
{
    static backtrace_state *const instance =
        backtrace_create_state(nullptr, /*threaded=*/1, nullptr, nullptr);
    return instance;
}

struct Collector {
    QString text;
};

int addFrame(void *data, std::uintptr_t, const char *file, int line, const char *)
{
    if (!file || line <= 0)
        return 0;
    const std::optional<QString> relative = pathInSourceTree(QString::fromUtf8(file), sourceRoot());
    if (!relative)
        return 0;
    auto *collector = static_cast<Collector *>(data);
    collector->text +=
        QStringLiteral("package:orvo/") + *relative + u':' + QString::number(line) + u'\n';
    return 0;
}

void ignoreError(void *, const char *, int) {}

} // namespace

// Not inlined, so that its own frame is the one skipped below.
__attribute__((noinline)) QString currentStackTrace(int skipFrames)
{
    backtrace_state *const backtraceState = state();
    if (!backtraceState)
        return {};
    Collector collector;
    backtrace_full(backtraceState, 1 + (skipFrames > 0 ? skipFrames : 0), addFrame, ignoreError,
                   &collector);
    return collector.text;
}

// A compiler cache that makes paths relative to the build folder records "../../app/x.cpp" or
// "../src/app/x.cpp" for some files, while batched sources keep "/home/me/src/app/x.cpp"; a
// relative path is taken as ours when, past its "../" steps and the tree's own folder name, it
// starts in one of the tree's top folders.
std::optional<QString> pathInSourceTree(const QString &file, const QString &root)
{
    if (root.isEmpty())
        return std::nullopt;
    // The debug information names no compilation folder but ".", and libbacktrace joins it even
    // to a name that is already absolute: ".//home/me/src/app/x.cpp".
    const QString path =
        QDir::cleanPath(file.startsWith(QLatin1String(".//")) ? file.mid(2) : file);
    if (path.startsWith(root))
        return path.mid(root.size());
    const QString rootName = QDir(root).dirName() + u'/';
    QString rest = path;
    if (QDir::isAbsolutePath(path)) {
        // Only a root that is itself relative can name this tree differently.
        if (QDir::isAbsolutePath(root))
            return std::nullopt;
        const qsizetype at = path.indexOf(u'/' + rootName);
        if (at < 0)
            return std::nullopt;
        rest = path.mid(at + 1 + rootName.size());
    } else {
        while (rest.startsWith(QLatin1String("../")))
            rest.remove(0, 3);
        if (rest.startsWith(rootName))
            rest.remove(0, rootName.size());
    }
    static const QStringList topFolders = {QStringLiteral("app/"), QStringLiteral("tests/"),
                                           QStringLiteral("host/"), QStringLiteral("bench/"),
                                           QStringLiteral("native/")};
    for (const QString &top : topFolders)
        if (rest.startsWith(top))
            return rest;
    return std::nullopt;
}

} // namespace orvo
