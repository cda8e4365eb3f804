/*
 * Stands in for the Mac calendar gateway without any network: each override logs the call, stores
 * its arguments where a test may want them, and returns a task that answers from the public
 * fields. The test sets those fields before the call and reads the log and the stored calls
 * afterwards. A push can also be parked between holdPush and releasePush to see what the caller
 * does meanwhile.
 */
#pragma once

#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/mac_calendar/mac_calendar.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo::test {

// The service's side of sharing as a test scripts it: the status a push returns, the queued
// changes, failing reports and removals, and a push held open until released. Every call is
// recorded in order ("push", "ops", "finish <id> <status>", "remove").
class FakeMacCalendarGateway final : public MacCalendarGateway {
public:
    struct Push {
        QString deviceId;
        Json calendars;
        Json events;
        Json series;
    };
    struct Finish {
        QString operationId;
        QString deviceId;
        std::optional<QString> eventId;
        std::optional<QString> reason;
        QString status;
    };

    // The call is recorded before answerPush starts, so a held push already shows in `log` and
    // `pushes` while its caller still waits.
    QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>>
    macCalendarPush(QString deviceId, Json calendars, Json events, int,
                    Json series) override
    {
        log << QStringLiteral("push");
        pushes.append({deviceId, std::move(calendars), std::move(events), std::move(series)});
        return answerPush();
    }
    QCoro::Task<QList<MacCalendarOp>> macCalendarOps(QString) override
    {
        log << QStringLiteral("ops");
        return answerOps();
    }
    QCoro::Task<> macCalendarFinishOp(QString operationId, QString deviceId,
                                      std::optional<QString> eventId, std::optional<QString> reason,
                                      QString status) override
    {
        log << QStringLiteral("finish %1 %2").arg(operationId, status);
        finishes.append({operationId, deviceId, eventId, reason, status});
        // Counts down once per call: with 2, the next two reports throw and the third succeeds.
        // The failed ones are in `finishes` too, as they were recorded above.
        if (failingFinishes > 0) {
            --failingFinishes;
            return failing();
        }
        return done();
    }
    QCoro::Task<> macCalendarRemove() override
    {
        log << QStringLiteral("remove");
        if (failingRemovals > 0) {
            --failingRemovals;
            return failing();
        }
        return done();
    }

    // Completes the push held by holdPush.
    void releasePush() { m_release.complete(true); }
    // Call it before the push it should hold. The fresh Completion replaces one that an earlier
    // releasePush has already completed.
    void holdPush() { m_release = Completion<bool>(); m_holding = true; }

    MacCalendarStatus status;
    QList<MacCalendarFailure> failures;
    QList<MacCalendarOp> ops;
    int failingFinishes = 0;
    int failingRemovals = 0;
    QStringList log;
    QList<Push> pushes;
    QList<Finish> finishes;

private:
    QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>> answerPush()
    {
        if (m_holding) {
            // Cleared before waiting, so one holdPush holds one push; a second push arriving
            // meanwhile is answered at once.
            m_holding = false;
            QCoro::Task<bool> waiting = m_release.wait();
            co_await std::move(waiting);
        }
        // Read after the wait, so a test may still change the outcome while the push is held.
        co_return std::make_pair(status, failures);
    }
    // A copy: returning the member itself would move it out.
    QCoro::Task<QList<MacCalendarOp>> answerOps()
    {
        QList<MacCalendarOp> listed = ops;
        co_return listed;
    }
    static QCoro::Task<> done() { co_return; }
    static QCoro::Task<> failing()
    {
        // The unreachable co_return below makes this function a coroutine: the exception is kept
        // in the task and reaches the caller at its co_await, not at the call itself.
        throw ControlPlaneException(QString::fromUtf8("The Orvo server is unreachable."));
        co_return;
    }

    Completion<bool> m_release;
    bool m_holding = false;
};

inline MacCalendarOp macCalendarOp(const char *id, const char *kind = "create",
                                   const char *title = "Prep for the quarterly review")
{
    Json op = Json::object();
    op["id"] = id;
    op["kind"] = kind;
    op["calendar_id"] = "work";
    op["payload"] = Json{{"title", title}};
    return MacCalendarOp::fromPayload(op);
}

} // namespace orvo::test
