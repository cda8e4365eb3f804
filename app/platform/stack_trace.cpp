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

// The path below the source tree, or none for a file outside it. A compiler cache that makes paths
// relative to the build folder records "../src/app/x.cpp" for some files while batched sources keep
// "/home/me/src/app/x.cpp", so both forms are matched through the tree's own folder name.
std::optional<QString> pathInSourceTree(const QString &file)
{
    const QString &root = sourceRoot();
    if (root.isEmpty())
        return std::nullopt;
    const QString path = QDir::cleanPath(file);
    if (path.startsWith(root))
        return path.mid(root.size());
    const QString rootName = QDir(root).dirName();
    if (rootName.isEmpty() || rootName == QLatin1String(".."))
        return std::nullopt;
    const QString marker = u'/' + rootName + u'/';
    const qsizetype at = (u'/' + path).indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return path.mid(at + marker.size() - 1);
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
    const std::optional<QString> relative = pathInSourceTree(QString::fromUtf8(file));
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

} // namespace orvo
