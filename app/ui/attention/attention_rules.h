#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

class AttentionInbox;
struct InboxItem;

// What the attention views read of the inbox, apart from its items.
struct AttentionInboxStatus {
    bool loaded = false;
    bool refreshing = false;
    std::optional<QString> errorText;
    std::int64_t totalCount = 0;

    static AttentionInboxStatus of(const AttentionInbox &inbox);
};

struct AttentionBadge {
    QString text;
    QString accessibleLabel;
};

namespace attention_rules {

// "1 item to review", "250 items to review".
QString itemsToReview(std::int64_t count);
// "!" on an error, the count (99+ from 100) once loaded with items, else none.
std::optional<AttentionBadge> badge(const AttentionInboxStatus &status);
// The line under the panel's title.
QString statusLine(const AttentionInboxStatus &status);
// The centred text of a panel without items and without an error.
QString emptyText(const AttentionInboxStatus &status);
// "Answer needed", "Task failed", "Monitor update" or "Alert".
QString kindLabel(const QString &kind);
// The title line, or none when it only repeats the kind.
std::optional<QString> titleLine(const InboxItem &item);
// "MM/dd/yyyy · h:mm AP" in local time.
QString createdLine(const InboxItem &item);

// The panel's rectangle in an overlay of `overlay` size, under `anchor` (the launcher's
// bottom-right corner), inside the window's top and bottom padding and the keyboard's inset.
QRect panelGeometry(QSize overlay, QPointF anchor, int topPadding = 0, int bottomPadding = 0,
                    int bottomInset = 0);
// Where the panel hangs when the launcher has no layout: 20 left of the right edge, 60 down.
QPointF fallbackAnchor(QSize overlay);

} // namespace attention_rules
} // namespace orvo
