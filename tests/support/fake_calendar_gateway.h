#pragma once

#include "core/completion.h"
#include "core/errors.h"
#include "services/control_plane/calendar/account_calendar.h"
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
    for (int i = 0; i < 400; ++i)
        QCoreApplication::processEvents();
}

// One request to the fake calendar gateway that the test answers, in any order.
template <typename T> struct FakeCalendarCall {
    Completion<std::function<T()>> reply;

    // Each answer runs what follows from it before it returns.
    void answer(T value)
    {
        answerLater(std::move(value));
        flushCalendarReplies();
    }
    void answerLater(T value)
    {
        reply.complete([value] { return value; });
    }
    void fail(const QString &message)
    {
        reply.complete([message]() -> T { throw ControlPlaneException(message); });
        flushCalendarReplies();
    }
    // A failure that carries no sentence of its own.
    void failPlainly()
    {
        reply.complete([]() -> T { throw std::runtime_error("connection reset"); });
        flushCalendarReplies();
    }
    bool answered() const { return reply.isComplete(); }
};

struct FakeEventsCall : FakeCalendarCall<AccountCalendarEventPage> {
    QString connectionId;
    QString calendarId;
    Instant start;
    Instant end;
    std::optional<QString> cursor;

    QString sourceKey() const { return connectionId + u'/' + calendarId; }
};

struct FakeCalendarsCall : FakeCalendarCall<QList<AccountCalendarInfo>> {
    QString connectionId;
};

using FakeConnectionsCall = FakeCalendarCall<AccountCalendarConnections>;

// An in-process calendar gateway whose replies the test gives, so that the order of arrival is
// the test's choice. `autoEvents`, when set, answers event listings at once.
class FakeCalendarGateway final : public AccountCalendarGateway {
public:
    QList<std::shared_ptr<FakeConnectionsCall>> connectionCalls;
    QList<std::shared_ptr<FakeCalendarsCall>> calendarCalls;
    QList<std::shared_ptr<FakeEventsCall>> eventCalls;
    std::function<std::optional<AccountCalendarEventPage>(const FakeEventsCall &)> autoEvents;
    int inFlight = 0;
    int mostInFlight = 0;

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
        eventCalls.append(call);
        if (autoEvents) {
            if (auto page = autoEvents(*call))
                call->answerLater(*page);
        }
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

    QCoro::Task<AccountCalendarEvent> getCalendarEvent(QString, QString, QString) override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<AccountCalendarEvent> createCalendarEvent(QString, QString, QString,
                                                          CalendarEventDraft) override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<AccountCalendarEvent> updateCalendarEvent(QString, QString, QString, QString,
                                                          CalendarEventDraft,
                                                          std::optional<QString>, bool) override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<std::optional<QString>>
    deleteCalendarEventReporting(QString, QString, QString, QString,
                                 std::optional<QString>) override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<AccountCalendarConnection> addIcsConnection(QString, QString) override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<AccountCalendarConnection> addCalDavConnection(QString, QString, QString,
                                                               QString) override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<AccountCalendarAuthorization> authorizeGoogle() override
    {
        throw StateError(QStringLiteral("not faked"));
    }
    QCoro::Task<> deleteCalendarConnection(QString, std::int64_t) override
    {
        throw StateError(QStringLiteral("not faked"));
    }

private:
    template <typename T, typename Call> QCoro::Task<T> waitFor(std::shared_ptr<Call> call)
    {
        ++inFlight;
        mostInFlight = std::max(mostInFlight, inFlight);
        auto waiting = call->reply.wait();
        auto answer = co_await std::move(waiting);
        --inFlight;
        co_return answer();
    }
};

} // namespace orvo::test
