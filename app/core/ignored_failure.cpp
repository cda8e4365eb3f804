/*
 * Turns an exception that was deliberately swallowed into a log line and limits repeats. The
 * failure is first reduced to text, then a process-wide set decides whether its reason, or reason
 * and subject, is new. The two sets are separate, so a reason used with a subject doesn't silence
 * the same reason used without one.
 */
#include "core/ignored_failure.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace orvo {
namespace {

struct Described {
    std::string text;
    bool logicError = false;
};

Described describe(const std::exception_ptr &failure)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!failure)
        return {"no exception", false};
    try {
        std::rethrow_exception(failure);
    } catch (const std::logic_error &error) {
        // std::logic_error derives from std::exception, so its handler must come first. The text
        // is copied because what() may not outlive the exception.
        return {error.what(), true};
    } catch (const std::exception &error) {
        return {error.what(), false};
    } catch (...) {
        return {"an exception of unknown type", false};
    }
}

// Reasons are string literals, so their addresses identify them for the life of the process.
bool firstTime(const char *reason)
{
    static std::mutex mutex;
    static std::set<const void *> seen;
    const std::lock_guard lock(mutex);
    // Testing and adding are one step under the lock, so of two threads with the same reason only
    // one logs.
    return seen.insert(reason).second;
}

bool firstTimeFor(const char *reason, const QString &subject)
{
    static std::mutex mutex;
    static std::set<std::pair<const void *, QString>> seen;
    const std::lock_guard lock(mutex);
    return seen.insert({reason, subject}).second;
}

} // namespace

void ignoreFailureOf(const char *reason, const QString &subject, std::exception_ptr failure)
{
    const Described described = describe(failure);
    if (firstTimeFor(reason, subject))
        qWarning("Ignored a failure while %s (%s): %s", reason, qUtf8Printable(subject),
                 described.text.c_str());
}

void ignoreFailure(const char *reason, std::exception_ptr failure)
{
    const Described described = describe(failure);
    if (described.logicError) {
        qCritical("Defect: ignored a logic error while %s: %s", reason, described.text.c_str());
        // Returns before firstTime(), so a logic error doesn't use up the reason's one warning.
        return;
    }
    if (firstTime(reason))
        qWarning("Ignored a failure while %s: %s", reason, described.text.c_str());
}

void ignoreFailedSystemCall(const char *reason)
{
    // `errno` is read here, so nothing that may change it should run between the failed call and
    // this one.
    ignoreFailure(reason,
                  std::make_exception_ptr(std::system_error(errno, std::generic_category())));
}

} // namespace orvo
