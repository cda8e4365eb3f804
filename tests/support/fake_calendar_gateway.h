/*
 * Stands in for the calendar and invitation services in tests, with the test deciding when and how
 * most requests are answered. A request becomes a call object holding its arguments and a pending
 * reply; it is usually put in a public list, and the requesting coroutine then waits on the reply.
 * The test takes the call from the list and answers or fails it, which resumes the coroutine
 * through the event loop. A reply carries a function rather than a value, so a failure is thrown
 * inside the waiting coroutine, as a real gateway error would be. Calls are shared between list
 * and coroutine, so either may let go first.
 */
#pragma once

#include "core/completion.h"
#include "core/errors.h"
#include "services/control_plane/calendar/account_calendar.h"
#include "services/control_plane/calendar_invites/calendar_invites.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace orvo::test {

// A completed reply resumes its waiter from the event loop; this runs the loop until the steps
// that follow from it (further requests answered at once included) have run.
inline void flushCalendarReplies()
{
    // Each pass handles what is pending and returns without waiting, so the bound limits how long
    // a chain of follow-up steps can get. Work that depends on a timer still running is not waited
    // for.
    for (int i = 0; i < 400; ++i)
        QCoreApplication::processEvents();
}

// One request to the fake calendar gateway that the test answers, in any order.
template <typename T> struct FakeCalendarCall {
    // Holds a function that either returns the value or throws. The waiter calls it after
    // resuming, so success and failure travel the same way.
    Completion<std::function<T()>> reply;

    // Each answer runs what follows from it before it returns.
    void answer(T value)
    {
        answerLater(std::move(value));
        flushCalendarReplies();
    }
    // Completes the reply without running the event loop, so the waiter has not gone on when this
    // returns. It suits answers given from inside a request, and tests that complete several
    // replies before letting any take effect.
    void answerLater(T value)
    {
        // The value is captured by copy because the function runs later, when the waiter resumes.
        reply.complete([value] { return value; });
    }
    // Fails the request with a ControlPlaneException that carries only a message;
    // FakeWriteCall::refuse() adds a status and a code.
    void fail(const QString &message)
    {
        reply.complete([message]() -> T { throw ControlPlaneException(message); });
        flushCalendarReplies();
    }
    // A failure that carries no sentence of its own.
    void failPlainly()
    {
        // A plain runtime_error is not a ControlPlaneException, so the code under test has to fall
        // back on its handling of unknown errors.
        reply.complete([]() -> T { throw std::runtime_error("connection reset"); });
        flushCalendarReplies();
    }
    // Turns true as soon as a reply is given, even when the waiter has not resumed yet.
    bool answered() const { return reply.isComplete(); }
};

// One page request of an event listing. A listing that goes on to a further page arrives as a
// separate call, with the cursor set.
struct FakeEventsCall : FakeCalendarCall<AccountCalendarEventPage> {
    QString connectionId;
    QString calendarId;
    Instant start;
    Instant end;
    std::optional<QString> cursor;

    // Names the calendar across connections, since the calendar id alone may repeat: connection
    // "c1" and calendar "work" give "c1/work".
    QString sourceKey() const { return connectionId + u'/' + calendarId; }
};

// A request for the calendars of one connection.
struct FakeCalendarsCall : FakeCalendarCall<QList<AccountCalendarInfo>> {
    QString connectionId;
};

using FakeConnectionsCall = FakeCalendarCall<AccountCalendarConnections>;

// What a write or a single fetch was asked with.
struct FakeWriteArgs {
    // Tells apart operations that share one list: "get", "create" and "update" all land in
    // eventWrites. Fields that an operation does not take keep their defaults.
    QString kind; // "get", "create", "update", "delete", "ics", "caldav", "remove", ...
    QString connectionId;
    QString calendarId;
    QString eventId;
    QString etag;
    QString operationId;
    CalendarEventFields fields;
    std::optional<QString> span;
    bool clearRecurrence = false;
    QString label;
    QString address;
    std::int64_t version = 0;
    // Filled by the invitation calls only: one address for a resend, the whole list for an
    // approval.
    QStringList emails;
};

// A recorded call together with its arguments, so a test can check what was asked before it
// answers.
template <typename T> struct FakeWriteCall : FakeCalendarCall<T> {
    FakeWriteArgs args;
    // A refusal with the server's status and code.
    void refuse(const QString &message, std::optional<int> status, const QString &code)
    {
        // The lambda copies the message, status and code, as it runs after this call's arguments
        // may be gone. The this-> is needed because reply belongs to a base class that depends on
        // T.
        this->reply.complete([=]() -> T { throw ControlPlaneException(message, status, code); });
        flushCalendarReplies();
    }
};

// The invitation family, recorded the same way.
class FakeCalendarInviteGateway final : public CalendarInviteGateway {
public:
    // Resends and approvals share this list in the order asked; args.kind tells them apart.
    QList<std::shared_ptr<FakeWriteCall<QList<CalendarInvitee>>>> inviteCalls;

    QCoro::Task<QList<CalendarInvitee>> resendCalendarInvite(QString connectionId,
                                                             QString calendarId, QString eventId,
                                                             QString email) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("resend");
        args.connectionId = connectionId;
        args.calendarId = calendarId;
        args.eventId = eventId;
        // The single address is put in a list, so tests read both kinds of call through
        // args.emails.
        args.emails = QStringList{email};
        co_return co_await record(std::move(args));
    }
    QCoro::Task<QList<CalendarInvitee>> approveCalendarInvitees(QString connectionId,
                                                                QString calendarId, QString eventId,
                                                                QStringList emails) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("approve");
        args.connectionId = connectionId;
        args.calendarId = calendarId;
        args.eventId = eventId;
        args.emails = emails;
        co_return co_await record(std::move(args));
    }
    // Answers at once with nothing and leaves no record, so a test cannot hold it open.
    QCoro::Task<QList<InviteeSuggestion>> calendarInviteeSuggestions(QString) override
    {
        co_return QList<InviteeSuggestion>{};
    }
    QCoro::Task<CalendarInviteSettings> calendarInviteSettings() override
    {
        co_return CalendarInviteSettings{};
    }
    // Echoes the bot id back but does not keep it: calendarInviteSettings() goes on giving default
    // settings afterwards.
    QCoro::Task<CalendarInviteSettings> setCalendarInviteBot(QString botId) override
    {
        CalendarInviteSettings settings;
        settings.inviteBotId = botId;
        co_return settings;
    }

private:
    // Enters the call in the list before waiting, so the test can find it while the coroutine is
    // suspended. The final answer() returns the value or throws the failure into the caller's
    // await.
    QCoro::Task<QList<CalendarInvitee>> record(FakeWriteArgs args)
    {
        auto call = std::make_shared<FakeWriteCall<QList<CalendarInvitee>>>();
        call->args = std::move(args);
        inviteCalls.append(call);
        auto waiting = call->reply.wait();
        auto answer = co_await std::move(waiting);
        co_return answer();
    }
};

// An in-process calendar gateway whose replies the test gives, so that the order of arrival is
// the test's choice. `autoEvents`, when set, answers event listings at once.
class FakeCalendarGateway final : public AccountCalendarGateway {
public:
    // Each list grows in the order of the requests and keeps answered calls too, so an index stays
    // good for the whole test.
    QList<std::shared_ptr<FakeConnectionsCall>> connectionCalls;
    QList<std::shared_ptr<FakeCalendarsCall>> calendarCalls;
    QList<std::shared_ptr<FakeEventsCall>> eventCalls;
    // Gets the call with its arguments filled in. A page answers the listing; nullopt leaves it
    // open for the test to answer.
    std::function<std::optional<AccountCalendarEventPage>(const FakeEventsCall &)> autoEvents;
    // Off, a listing that `autoEvents` answers is not kept in `eventCalls`: a benchmark making
    // thousands of them would otherwise hold every page it was answered.
    bool keepAnsweredListings = true;
    // Connection, calendar and event listings that are still waiting. Writes and single fetches go
    // through record() and are not counted.
    int inFlight = 0;
    // The highest value inFlight has reached, for tests of a limit on parallel listings. It never
    // falls by itself.
    int mostInFlight = 0;

    // The listings still to be answered, oldest first. The result is a snapshot, so answering one
    // of them may add new calls to eventCalls without disturbing a loop over it.
    QList<std::shared_ptr<FakeEventsCall>> openEventCalls() const
    {
        QList<std::shared_ptr<FakeEventsCall>> open;
        for (const auto &call : eventCalls) {
            if (!call->answered())
                open.append(call);
        }
        return open;
    }

    QCoro::Task<AccountCalendarEventPage>
    listCalendarEvents(QString connectionId, QString calendarId, Instant start, Instant end,
                       std::optional<QString> cursor, int) override
    {
        auto call = std::make_shared<FakeEventsCall>();
        call->connectionId = connectionId;
        call->calendarId = calendarId;
        call->start = start;
        call->end = end;
        call->cursor = cursor;
        // Entered before autoEvents runs, so that callback already sees the current call in
        // eventCalls.
        if (keepAnsweredListings)
            eventCalls.append(call);
        bool answered = false;
        if (autoEvents) {
            if (auto page = autoEvents(*call)) {
                // Only completes the reply. Running the event loop here would let other steps in
                // before this request has begun to wait.
                call->answerLater(std::move(*page));
                answered = true;
            }
        }
        // With keeping switched off the call was not entered above, so one that stays open is
        // entered here; otherwise the test could never reach it to answer it.
        if (!answered && !keepAnsweredListings)
            eventCalls.append(call);
        // Automatically answered listings pass through here as well, so they count towards
        // mostInFlight.
        auto running = waitFor<AccountCalendarEventPage>(call);
        co_return co_await std::move(running);
    }

    QCoro::Task<AccountCalendarConnections> listCalendarConnections() override
    {
        auto call = std::make_shared<FakeConnectionsCall>();
        connectionCalls.append(call);
        auto running = waitFor<AccountCalendarConnections>(call);
        co_return co_await std::move(running);
    }

    QCoro::Task<QList<AccountCalendarInfo>> listCalendars(QString connectionId) override
    {
        auto call = std::make_shared<FakeCalendarsCall>();
        call->connectionId = connectionId;
        calendarCalls.append(call);
        auto running = waitFor<QList<AccountCalendarInfo>>(call);
        co_return co_await std::move(running);
    }

    // A read, yet recorded in eventWrites with the kind "get", because it yields the same event
    // type as creating and updating.
    QCoro::Task<AccountCalendarEvent> getCalendarEvent(QString connectionId, QString calendarId,
                                                       QString eventId) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("get");
        args.connectionId = connectionId;
        args.calendarId = calendarId;
        args.eventId = eventId;
        co_return co_await record(eventWrites, std::move(args));
    }
    QCoro::Task<AccountCalendarEvent> createCalendarEvent(QString connectionId, QString calendarId,
                                                          QString operationId,
                                                          CalendarEventFields fields) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("create");
        args.connectionId = connectionId;
        args.calendarId = calendarId;
        args.operationId = operationId;
        args.fields = fields;
        co_return co_await record(eventWrites, std::move(args));
    }
    QCoro::Task<AccountCalendarEvent> updateCalendarEvent(QString connectionId, QString calendarId,
                                                          QString eventId, QString etag,
                                                          CalendarEventFields fields,
                                                          std::optional<QString> span,
                                                          bool clearRecurrence) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("update");
        args.connectionId = connectionId;
        args.calendarId = calendarId;
        args.eventId = eventId;
        args.etag = etag;
        args.fields = fields;
        args.span = span;
        args.clearRecurrence = clearRecurrence;
        co_return co_await record(eventWrites, std::move(args));
    }
    // Kept apart from the other writes because its answer is an optional string, not an event.
    QCoro::Task<std::optional<QString>>
    deleteCalendarEventReporting(QString connectionId, QString calendarId, QString eventId,
                                 QString etag, std::optional<QString> span) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("delete");
        args.connectionId = connectionId;
        args.calendarId = calendarId;
        args.eventId = eventId;
        args.etag = etag;
        args.span = span;
        co_return co_await record(deletes, std::move(args));
    }
    QCoro::Task<AccountCalendarConnection> addIcsConnection(QString label, QString address) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("ics");
        args.label = label;
        args.address = address;
        co_return co_await record(connectionAdds, std::move(args));
    }
    // The last two arguments are left unnamed and are not recorded, so a test cannot check them
    // through args.
    QCoro::Task<AccountCalendarConnection> addCalDavConnection(QString label, QString address,
                                                               QString, QString) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("caldav");
        args.label = label;
        args.address = address;
        co_return co_await record(connectionAdds, std::move(args));
    }
    // Has no co_await or co_return, so the exception leaves the call itself and no task is made.
    QCoro::Task<AccountCalendarAuthorization> authorizeGoogle() override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    // The recorded call needs some answer type, so it uses bool. The value is dropped: true and
    // false both mean success, and only a failure reaches the caller.
    QCoro::Task<> deleteCalendarConnection(QString connectionId, std::int64_t version) override
    {
        FakeWriteArgs args;
        args.kind = QStringLiteral("remove");
        args.connectionId = connectionId;
        args.version = version;
        co_await record(connectionRemovals, std::move(args));
    }

    // The writes, in the order asked, each with its arguments.
    QList<std::shared_ptr<FakeWriteCall<AccountCalendarEvent>>> eventWrites;
    QList<std::shared_ptr<FakeWriteCall<std::optional<QString>>>> deletes;
    QList<std::shared_ptr<FakeWriteCall<AccountCalendarConnection>>> connectionAdds;
    QList<std::shared_ptr<FakeWriteCall<bool>>> connectionRemovals;

private:
    // The caller picks the list, and the answer type T follows from it. As in the invitation fake,
    // the call is listed before the wait starts.
    template <typename T>
    QCoro::Task<T> record(QList<std::shared_ptr<FakeWriteCall<T>>> &calls, FakeWriteArgs args)
    {
        auto call = std::make_shared<FakeWriteCall<T>>();
        call->args = std::move(args);
        calls.append(call);
        auto waiting = call->reply.wait();
        auto answer = co_await std::move(waiting);
        co_return answer();
    }

    // Waits for a listing's reply and keeps the in-flight counters. T has to be named by the
    // caller, while the call type is deduced.
    template <typename T, typename Call> QCoro::Task<T> waitFor(std::shared_ptr<Call> call)
    {
        ++inFlight;
        mostInFlight = std::max(mostInFlight, inFlight);
        auto waiting = call->reply.wait();
        auto answer = co_await std::move(waiting);
        // Lowered before answer() runs, because answer() may throw and a failed request would
        // otherwise stay counted for good.
        --inFlight;
        co_return answer();
    }
};

} // namespace orvo::test
