/*
 * Formats the match counter and holds back a find action until typing pauses. Each schedule drops
 * the pending timer first, so of several quick edits the last one's action runs, while a blank
 * query runs its action before schedule returns.
 */
#include "ui/widgets/viewer/viewer_find.h"

namespace orvo {

namespace {

QString viewerGroupDigits(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    // Works from the right, so the positions still to come stay valid: 1234567 gets commas at 4
    // and then at 1, giving 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace

QString viewerMatchCountLabel(int current, int count, bool capped)
{
    return viewerGroupDigits(current) + QStringLiteral(" of ") + viewerGroupDigits(count) +
           (capped ? QStringLiteral("+") : QString());
}

ViewerFindDebouncer::ViewerFindDebouncer(int delayMillis) : m_delay(delayMillis) {}

ViewerFindDebouncer::~ViewerFindDebouncer() = default;

void ViewerFindDebouncer::schedule(const QString &query, std::function<void()> action)
{
    cancel();
    if (query.trimmed().isEmpty()) {
        if (action)
            action();
        return;
    }
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    QTimer *timer = m_timer.get();
    QObject::connect(timer, &QTimer::timeout, timer, [this, action = std::move(action)] {
        // The timer goes first, as the action may schedule the next search.
        const std::function<void()> run = action;
        // Released and deleted later, because the timer is still emitting the signal that runs
        // this lambda.
        m_timer.release()->deleteLater();
        if (run)
            run();
    });
    timer->start(m_delay);
}

void ViewerFindDebouncer::runNow(const std::function<void()> &action)
{
    cancel();
    if (action)
        action();
}

void ViewerFindDebouncer::cancel()
{
    m_timer.reset();
}

bool ViewerFindDebouncer::pending() const
{
    return m_timer && m_timer->isActive();
}

} // namespace orvo
