#pragma once

#include <QString>

#include <exception>

namespace orvo {

// Records that a failure was ignored on purpose, with why it may be: the first time a reason is
// seen, one warning line names it and the failure's text (the diagnostics log takes Qt's
// messages). A logic error is a defect, not an expected failure, so it is logged every time as a
// critical line. Safe from any thread.
//
//   try { co_await api.signOut(); } catch (...) { ignoreFailure("signing out on the server"); }
//
// `reason` is a phrase that completes "while ...", a string literal.
void ignoreFailure(const char *reason, std::exception_ptr failure = std::current_exception());

// The same, logged once for each subject (a calendar and range, a file) instead of once for the
// reason, where each subject's failure is worth a line of its own in the diagnostics.
void ignoreFailureOf(const char *reason, const QString &subject,
                     std::exception_ptr failure = std::current_exception());

// The same for a system call that failed just before, with `errno`'s text as the failure.
void ignoreFailedSystemCall(const char *reason);

} // namespace orvo
