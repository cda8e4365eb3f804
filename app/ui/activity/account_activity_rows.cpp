/*
 * Holds loaded activity items as list rows and paints them directly, so a long history needs no
 * widget per item. The model keeps items in load order, maps each key to its row, and can add one
 * footer row after the last item. The delegate turns an item and its bot into display strings,
 * then uses one geometry helper and one text wrapper both to measure in sizeHint and to draw in
 * paint. A change to spacing, fonts or line limits must therefore reach both paths, or text will
 * overrun its row.
 */
#include "ui/activity/account_activity_rows.h"

#include "core/text.h"
#include "ui/activity/activity_results.h"
#include "ui/activity/activity_style.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/bot_character_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace orvo::activity {
namespace {

constexpr int kRowPadding = 12;
constexpr int kRowAvatar = 34;
constexpr int kRowChevron = 20;
// Counted in the row's height but left out of the painted tile, so it shows as empty space below
// each tile.
constexpr int kRowGap = 6; // between rows
constexpr int kRowRadius = 12;
constexpr int kRowFooterHeight = 52;
constexpr int kRowPillPadding = 8;
const QString kRowAccountActivity = QStringLiteral("Account activity");

QFont rowTitleFont()
{
    QFont font = design::font(design::TextRole::bodyMedium);
    font.setBold(true);
    return font;
}
QFont rowLineFont()
{
    return design::font(design::TextRole::bodySmall);
}
QFont rowPillFont()
{
    return design::font(design::TextRole::labelSmall);
}

// Lays `text` out in at most `maxLines` lines of `width`, the last cut with an ellipsis when more
// is left; paints it at `origin` when given a painter. Gives the height used.
int rowWrappedLines(const QString &text, const QFont &font, int width, int maxLines,
                    QPainter *painter = nullptr, QPointF origin = {})
{
    // Zero width is a real case: the geometry clamps to 0 in a very narrow list, and the text then
    // takes no height and is not drawn.
    if (text.isEmpty() || width <= 0)
        return 0;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    QList<QTextLine> made;
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the height and text length are read, because it decides
        // where the line breaks.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        made.append(line);
        ++lines;
    }
    layout.endLayout();
    if (painter && !made.isEmpty()) {
        const QTextLine last = made.constLast();
        // Text is left over when the last line made ends before the string does: with 80
        // characters and two lines ending at 55, the second line is redrawn with an ellipsis.
        const bool more = last.textStart() + last.textLength() < text.size();
        for (int i = 0; i < made.size(); ++i) {
            if (i == made.size() - 1 && more) {
                // Takes everything from the start of the last line, not just what fitted, so that
                // elidedText has an overflow to cut. simplified() turns line breaks into spaces,
                // keeping the result on one line.
                const QString rest = text.mid(last.textStart());
                painter->setFont(font);
                // drawText at a point expects the baseline, while the layout gives the line's top,
                // hence the added ascent. The colour is whatever pen the caller set.
                painter->drawText(QPointF(origin.x(), origin.y() + last.y() + metrics.ascent()),
                                  metrics.elidedText(rest.simplified(), Qt::ElideRight, width));
            } else {
                made[i].draw(painter, origin);
            }
        }
    }
    // Rounded up so that a fractional line height never makes the row too short for its text.
    return int(std::ceil(y));
}

struct ActivityRowTexts {
    QString title;
    QString botName;
    QString summary;
    QString time;
    StatusLook pill;
};

// Both measuring and painting start from these strings, which keeps their decisions the same. A
// null bot gives the general account label instead of a name.
ActivityRowTexts activityRowTexts(const BotActivity &item, const BotPtr &bot)
{
    ActivityRowTexts texts;
    texts.title = item.title;
    texts.botName = bot ? bot->name : kRowAccountActivity;
    // A summary of only spaces becomes empty, so the isEmpty checks in measuring and painting both
    // drop the block and its 2 px gap.
    texts.summary = text::isBlank(item.summary) ? QString() : item.summary;
    texts.time = historyDate(item.occurredAt);
    texts.pill = statusPill(item.status);
    return texts;
}

// Label width plus 8 px of padding on each side: a 44 px label gives a 60 px pill.
int rowPillWidth(const QString &label)
{
    return QFontMetrics(rowPillFont()).horizontalAdvance(label) + 2 * kRowPillPadding;
}

} // namespace

// The NUL keeps the two ids apart. Without it, bot "ab" with item "c" and bot "a" with item "bc"
// would share a key.
QString activityKey(const BotActivity &item)
{
    return item.botId + QChar(u'\0') + item.id;
}

AccountActivityRows::AccountActivityRows(QObject *parent) : QAbstractListModel(parent) {}

void AccountActivityRows::setBots(const QList<BotPtr> &bots)
{
    QHash<QString, BotPtr> byId;
    for (const BotPtr &bot : bots)
        byId.insert(bot->id, bot);
    if (byId.keys() == m_bots.keys()) {
        m_bots = byId;
        return;
    }
    m_bots = byId;
    // With no items there is no valid range to report. The footer row is left out since none of
    // its data comes from a bot.
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1));
}

// The selected key outlives the reset, so the same item shows as selected again once a reload
// appends it.
void AccountActivityRows::clear()
{
    beginResetModel();
    m_items.clear();
    m_rows.clear();
    m_footer = false;
    endResetModel();
}

// New rows go in after the last item and before the footer, which moves down if shown. Keys should
// be unique across calls, as the row map holds one row per key and a repeat would point it at the
// later one.
void AccountActivityRows::append(const QList<ActivityPtr> &items)
{
    if (items.isEmpty())
        return;
    const int first = int(m_items.size());
    beginInsertRows({}, first, first + int(items.size()) - 1);
    for (const ActivityPtr &item : items) {
        m_rows.insert(activityKey(*item), int(m_items.size()));
        m_items.append(item);
    }
    endInsertRows();
}

// Repaints just the row that loses the selection and the one that gains it. A key that is not
// loaded is still stored, and its row reports itself selected when it arrives.
void AccountActivityRows::setSelectedKey(const QString &key)
{
    if (key == m_selectedKey)
        return;
    const int before = m_rows.value(m_selectedKey, -1);
    // Stored before either signal, because views read SelectedRole again in response and must see
    // the new key.
    m_selectedKey = key;
    const int after = m_rows.value(key, -1);
    if (before >= 0)
        emit dataChanged(index(before), index(before));
    if (after >= 0)
        emit dataChanged(index(after), index(after));
}

void AccountActivityRows::setFooterShown(bool shown)
{
    if (shown == m_footer)
        return;
    // The footer's row is always the item count: with 30 items it is row 30, and rowCount becomes
    // 31.
    const int row = int(m_items.size());
    if (shown) {
        beginInsertRows({}, row, row);
        m_footer = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_footer = false;
        endRemoveRows();
    }
}

int AccountActivityRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size()) + (m_footer ? 1 : 0);
}

// The footer and out-of-range rows give an empty string, and an unknown bot falls back to the
// account label.
QString AccountActivityRows::rowText(int row) const
{
    if (row < 0 || row >= m_items.size())
        return {};
    const BotActivity &item = *m_items[row];
    const ActivityRowTexts texts = activityRowTexts(item, m_bots.value(item.botId));
    return QStringList{texts.title, texts.pill.label, texts.botName, texts.time}.join(
        QStringLiteral(", "));
}

QVariant AccountActivityRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The check above already bounds the row by rowCount, so a row equal to the item count can
    // only be the footer. Every later use of m_items depends on ruling it out first.
    const bool footer = index.row() == m_items.size();
    switch (role) {
    case FooterRole:
        return footer;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return footer ? QVariant() : QVariant(rowText(index.row()));
    case SelectedRole:
        return !footer && activityKey(*m_items[index.row()]) == m_selectedKey;
    case ActivityRole:
        // A plain pointer without ownership, valid only while the model still holds the item.
        return footer ? QVariant()
                      : QVariant::fromValue(static_cast<const void *>(m_items[index.row()].get()));
    default:
        return {};
    }
}

// --- Painting ----------------------------------------------------------------------------------

AccountActivityRowDelegate::AccountActivityRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{}

namespace {

// Null when the index belongs to another model, such as a proxy placed in between; the delegate
// then paints nothing and uses the footer height.
const AccountActivityRows *activityRowsOf(const QModelIndex &index)
{
    return qobject_cast<const AccountActivityRows *>(index.model());
}

struct ActivityRowGeometry {
    int textLeft = 0;
    int textWidth = 0;
    int titleWidth = 0;
    int pillWidth = 0;
};

// Splits the row into avatar, text and chevron columns, with the pill taking its share of the
// title's line. At width 300 the text starts at 58 and is 210 wide; a 60 px pill leaves 142 for
// the title.
ActivityRowGeometry activityRowGeometry(int width, const ActivityRowTexts &texts)
{
    ActivityRowGeometry g;
    g.textLeft = kRowPadding + kRowAvatar + kRowPadding;
    g.textWidth = std::max(0, width - g.textLeft - kRowChevron - kRowPadding);
    g.pillWidth = rowPillWidth(texts.pill.label);
    g.titleWidth = std::max(0, g.textWidth - g.pillWidth - 8);
    return g;
}

// Adds up the same steps by which paint moves its y position, so the two must change together.
int activityRowHeight(int width, const ActivityRowTexts &texts)
{
    const ActivityRowGeometry g = activityRowGeometry(width, texts);
    const QFontMetrics line(rowLineFont());
    int height = kRowPadding;
    height += std::max(rowWrappedLines(texts.title, rowTitleFont(), g.titleWidth, 2),
                       QFontMetrics(rowPillFont()).height() + 4);
    height += 4 + line.lineSpacing();
    if (!texts.summary.isEmpty())
        height += 2 + rowWrappedLines(texts.summary, rowLineFont(), g.textWidth, 3);
    height += 2 + line.lineSpacing() + kRowPadding;
    // A short row still has room for the padded avatar: at least 34 + 24 = 58, or 64 with the gap.
    return std::max(height, kRowAvatar + 2 * kRowPadding) + kRowGap;
}

} // namespace

QSize AccountActivityRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    const AccountActivityRows *rows = activityRowsOf(index);
    // A view may ask before it has given the option a width, so 300 stands in until then.
    const int width = option.rect.width() > 0 ? option.rect.width() : 300;
    if (!rows || index.data(AccountActivityRows::FooterRole).toBool())
        return QSize(width, kRowFooterHeight);
    const BotActivity &item = *rows->items().at(index.row());
    const QString key = activityKey(item);
    const auto found = m_heights.constFind(key);
    // Wrapping text is the costly part, so a height is reused while the width matches. After a
    // resize each row is measured again and its single entry replaced.
    if (found != m_heights.cend() && found->width == width)
        return QSize(width, found->height);
    const int height = activityRowHeight(width, activityRowTexts(item, rows->botFor(item.botId)));
    m_heights.insert(key, Measured{width, height});
    return QSize(width, height);
}

void AccountActivityRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    const AccountActivityRows *rows = activityRowsOf(index);
    // The footer is left blank because the list places a widget over that row.
    if (!rows || index.data(AccountActivityRows::FooterRole).toBool())
        return;
    const BotActivity &item = *rows->items().at(index.row());
    const BotPtr bot = rows->botFor(item.botId);
    const ActivityRowTexts texts = activityRowTexts(item, bot);
    const bool selected = index.data(AccountActivityRows::SelectedRole).toBool();
    const QRect tile = option.rect.adjusted(0, 0, 0, -kRowGap);
    const ActivityRowGeometry g = activityRowGeometry(tile.width(), texts);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(tile), kRowRadius, kRowRadius);
    const QColor accent = style::color(style::kAccent);
    painter->fillPath(path, selected ? style::tint(accent) : style::color(style::kRowGrey));
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(design::color(design::Role::accent, 0.6), 1));
        painter->drawPath(path);
    }

    // The character painter draws from the origin, so the shift is kept in its own save and
    // restore pair to leave the text coordinates below unaffected.
    painter->save();
    painter->translate(tile.left() + kRowPadding, tile.top() + kRowPadding);
    BotCharacterPainter(BotCharacterDesign::fromId(item.botId), false)
        .paint(*painter, QSizeF(kRowAvatar, kRowAvatar));
    painter->restore();

    const int left = tile.left() + g.textLeft;
    int y = tile.top() + kRowPadding;
    painter->setPen(design::color(design::Role::text));
    const int titleHeight =
        rowWrappedLines(texts.title, rowTitleFont(), g.titleWidth, 2, painter, QPointF(left, y));

    // The pill at the title's right.
    const QFontMetrics pillMetrics(rowPillFont());
    const QRect pill(left + g.textWidth - g.pillWidth, y, g.pillWidth, pillMetrics.height() + 4);
    QPainterPath pillPath;
    pillPath.addRoundedRect(QRectF(pill), pill.height() / 2.0, pill.height() / 2.0);
    painter->fillPath(pillPath, style::tint(texts.pill.color));
    painter->setPen(texts.pill.color);
    painter->setFont(rowPillFont());
    painter->drawText(pill, Qt::AlignCenter, texts.pill.label);
    // Moves past the taller of title and pill, so a one-line title cannot let the bot name run
    // into the pill.
    y += std::max(titleHeight, pill.height()) + 4;

    const QFontMetrics line(rowLineFont());
    painter->setFont(rowLineFont());
    painter->setPen(accent);
    painter->drawText(QRect(left, y, g.textWidth, line.lineSpacing()), Qt::AlignLeft,
                      line.elidedText(texts.botName, Qt::ElideRight, g.textWidth));
    y += line.lineSpacing();
    painter->setPen(design::color(design::Role::muted));
    // The summary is drawn at y + 2 and y then grows by the same 2 plus its height, matching the
    // measured height. The time line below adds its own 2.
    if (!texts.summary.isEmpty())
        y += 2 + rowWrappedLines(texts.summary, rowLineFont(), g.textWidth, 3, painter,
                                 QPointF(left, y + 2));
    painter->setFont(rowLineFont());
    painter->drawText(QRect(left, y + 2, g.textWidth, line.lineSpacing()), Qt::AlignLeft,
                      texts.time);

    painter->setFont(design::iconFont(kRowChevron));
    painter->drawText(
        QRect(tile.right() - kRowPadding - kRowChevron, tile.top(), kRowChevron, tile.height()),
        Qt::AlignCenter, design::iconGlyph(u"chevron_right"));
    painter->restore();
}

} // namespace orvo::activity
