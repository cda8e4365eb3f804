#pragma once

#include "platform/host_channels.h"
#include "services/calendar/mac_calendar_bridge.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

namespace orvo::test {

// The host's side of "orvo/mac_calendar" as a test scripts it: per method an answer (a value, a
// platform error, or a function of the arguments), calls that wait until released, and the host's
// "changed" notices. Methods without a script answer not implemented, as a host without the
// calendar bridge does. Every call is recorded.
class FakeMacCalendarHost {
public:
    using Reply = std::function<MethodResult(const QVariant &arguments)>;

    explicit FakeMacCalendarHost(HostMessenger &messenger) : m_messenger(messenger)
    {
        m_messenger.setHostHandler(channel(), [this](const MethodCall &call,
                                                     const MethodReply &reply) {
            calls.append(call);
            const Reply script = m_scripts.value(call.method);
            const MethodResult result = script ? script(call.arguments) : MethodResult::notImplemented();
            if (m_held.contains(call.method))
                m_waiting.append({call.method, [reply, result] { reply(result); }});
            else
                reply(result);
        });
    }
    ~FakeMacCalendarHost() { m_messenger.setHostHandler(channel(), {}); }
    FakeMacCalendarHost(const FakeMacCalendarHost &) = delete;
    FakeMacCalendarHost &operator=(const FakeMacCalendarHost &) = delete;

    static QString channel() { return QString::fromLatin1(kMacCalendarChannelName); }

    void answer(const QString &method, Reply reply) { m_scripts.insert(method, std::move(reply)); }
    void answerValue(const QString &method, const QVariant &value)
    {
        answer(method, [value](const QVariant &) { return MethodResult::success(value); });
    }
    void answerError(const QString &method, const QString &code, const QString &message)
    {
        answer(method,
               [code, message](const QVariant &) { return MethodResult::error(code, message); });
    }
    // Full access, these calendars and, for any query, these events; changes are applied with
    // the event id "applied-<n>".
    void grant(const QVariantList &calendarList, const QVariantList &eventList = {})
    {
        answerValue(QStringLiteral("authorizationStatus"), QStringLiteral("fullAccess"));
        answerValue(QStringLiteral("calendars"), calendarList);
        answerValue(QStringLiteral("events"), eventList);
        answer(QStringLiteral("apply"), [this](const QVariant &) {
            return MethodResult::success(QVariantMap{
                {QStringLiteral("status"), QStringLiteral("applied")},
                {QStringLiteral("event_id"), QStringLiteral("applied-%1").arg(++appliedCount)},
                {QStringLiteral("series_id"), QString()}});
        });
    }

    // Answers to `method` wait until release().
    void hold(const QString &method) { m_held.insert(method, true); }
    void release(const QString &method)
    {
        m_held.remove(method);
        const QList<Waiting> waiting = std::exchange(m_waiting, {});
        for (const Waiting &entry : waiting) {
            if (entry.method == method)
                entry.answer();
            else
                m_waiting.append(entry);
        }
    }

    void sendChanged() { m_messenger.sendToApp(channel(), QStringLiteral("changed")); }

    int count(const QString &method) const
    {
        int n = 0;
        for (const MethodCall &call : calls)
            n += call.method == method ? 1 : 0;
        return n;
    }
    QList<MethodCall> callsOf(const QString &method) const
    {
        QList<MethodCall> found;
        for (const MethodCall &call : calls) {
            if (call.method == method)
                found.append(call);
        }
        return found;
    }

    QList<MethodCall> calls;
    int appliedCount = 0;

private:
    struct Waiting {
        QString method;
        std::function<void()> answer;
    };
    HostMessenger &m_messenger;
    QHash<QString, Reply> m_scripts;
    QHash<QString, bool> m_held;
    QList<Waiting> m_waiting;
};

// One calendar map as the host lists it.
inline QVariantMap macCalendarMap(const QString &id, const QString &title, bool writable,
                                  const QString &source = QString(),
                                  const QString &color = QStringLiteral("#3366cc"))
{
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("writable"), writable},
                       {QStringLiteral("color"), color},
                       {QStringLiteral("time_zone"), QStringLiteral("Europe/Berlin")}};
}

} // namespace orvo::test
