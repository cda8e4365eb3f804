/*
 * Turns the inbox's state into the words, badge and rectangle that the attention views show. The
 * status functions work on an AttentionInboxStatus snapshot, so apart from taking that snapshot
 * nothing here touches the live inbox. Each function depends on its arguments, fixed metrics and,
 * for dates, the local time zone, and keeps no state between calls.
 */
#include "ui/attention/attention_rules.h"

#include "services/attention/attention_inbox.h"
#include "services/control_plane/attention_inbox/inbox_item.h"
#include "ui/attention/attention_metrics.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace orvo {
namespace {
namespace atm = design::metrics::attention;
}

AttentionInboxStatus AttentionInboxStatus::of(const AttentionInbox &inbox)
{
    // The values fill the struct by position, so they must follow its member order. The two
    // leading bools could be swapped without a compile error.
    return {inbox.isLoaded(), inbox.isRefreshing(), inbox.errorText(), inbox.totalCount()};
}

namespace attention_rules {

QString itemsToReview(std::int64_t count)
{
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" item to review") : QStringLiteral(" items to review"));
}

std::optional<AttentionBadge> badge(const AttentionInboxStatus &status)
{
    // An error wins over a count, even when saved items are loaded.
    if (status.errorText)
        return AttentionBadge{QStringLiteral("!"), QStringLiteral("Couldn’t refresh")};
    // 99 shows as "99" and 100 as "99+", while the accessible label keeps the exact number.
    if (status.loaded && status.totalCount > 0)
        return AttentionBadge{status.totalCount < 100 ? QString::number(status.totalCount)
                                                      : QStringLiteral("99+"),
                              itemsToReview(status.totalCount)};
    return std::nullopt;
}

QString statusLine(const AttentionInboxStatus &status)
{
    if (status.errorText)
        return status.loaded ? QStringLiteral("Couldn’t refresh · showing saved items")
                             : QStringLiteral("Couldn’t load your items");
    // Checked before refreshing, so a refresh over loaded items keeps showing their count.
    if (status.loaded)
        return itemsToReview(status.totalCount);
    if (!status.refreshing)
        return QStringLiteral("Connect your account to see updates");
    return QStringLiteral("Checking for questions and alerts…");
}

QString emptyText(const AttentionInboxStatus &status)
{
    if (status.loaded)
        return QStringLiteral("You’re all caught up. New questions and alerts will appear here.");
    if (!status.refreshing)
        return QStringLiteral(
            "Your inbox is not connected. Sign in to review questions and alerts.");
    return QStringLiteral("Checking your inbox…");
}

QString kindLabel(const QString &kind)
{
    if (kind == u"question")
        return QStringLiteral("Answer needed");
    if (kind == u"failure")
        return QStringLiteral("Task failed");
    if (kind == u"monitor")
        return QStringLiteral("Monitor update");
    // Unknown kinds also end here.
    return QStringLiteral("Alert");
}

std::optional<QString> titleLine(const InboxItem &item)
{
    // The second test hides the title "Answer needed" for other kinds too, where it differs from
    // the kind's own label.
    if (item.title == kindLabel(item.kind) || item.title == u"Answer needed")
        return std::nullopt;
    return item.title;
}

QString createdLine(const InboxItem &item)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(item.createdAt.millis()).toLocalTime();
    // The C locale keeps AM and PM in English whatever the system language; 15:05 becomes "3:05
    // PM".
    return local.toString(QStringLiteral("MM/dd/yyyy")) + QStringLiteral(" · ") +
           QLocale::c().toString(local.time(), QStringLiteral("h:mm AP"));
}

QRect panelGeometry(QSize overlay, QPointF anchor, int topPadding, int bottomPadding,
                    int bottomInset)
{
    const int margin = atm::panelMargin;
    const int width = std::clamp(overlay.width() - 2 * margin, 0, atm::panelMaxWidth);
    const int height =
        std::clamp(overlay.height() - topPadding - bottomPadding - bottomInset - 2 * margin, 0,
                   atm::panelMaxHeight);
    // The panel's right edge lines up with the anchor unless that would cross a margin. std::clamp
    // needs its upper bound to be no less than its lower one, and std::max ensures that when the
    // overlay is too narrow.
    const int left = std::clamp(qRound(anchor.x()) - width, margin,
                                std::max(margin, overlay.width() - width - margin));
    const int minTop = topPadding + margin;
    // When there is too little height, the minimum top wins over the bottom limit.
    const int top = std::clamp(
        qRound(anchor.y()) + atm::panelBelowAnchor, minTop,
        std::max(minTop, overlay.height() - bottomPadding - bottomInset - height - margin));
    return QRect(left, top, width, height);
}

QPointF fallbackAnchor(QSize overlay)
{
    return QPointF(overlay.width() - atm::fallbackAnchorRight, atm::fallbackAnchorTop);
}

} // namespace attention_rules
} // namespace orvo
