/*
 * Supplies memories to a Qt item view and paints each as a tile with an icon and two lines of
 * text. show() compares the new list with the held one and announces an append, a reset or
 * nothing, while setSelectedId() marks the selection by id, apart from the view's own selection.
 * The delegate reads sources straight from the model by row number, so it must serve a view on
 * that same model without a sorting or filtering proxy between. Painted and accessible texts both
 * come from tileTitle() and tileLine().
 */
#include "ui/memory/memory_source_list.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/memory/memory_metrics.h"

#include <QPainter>
#include <QPainterPath>

namespace orvo {
namespace {

namespace tilem = memory_view::metrics;

} // namespace

MemorySourceListModel::MemorySourceListModel(QObject *parent) : QAbstractListModel(parent) {}

// Growth counts as an append when the old first and last ids are still at their old rows. With 50
// rows held and 80 given, rows 50 to 79 are inserted and the view keeps its scroll position.
void MemorySourceListModel::show(const QList<MemorySource> &sources)
{
    const int before = int(m_sources.size());
    // The size tests come first because they make both at() calls valid: an empty old list never
    // reaches them.
    const bool appended = sources.size() > before && before > 0 &&
                          sources.at(0).id == m_sources.at(0).id &&
                          sources.at(before - 1).id == m_sources.at(before - 1).id;
    if (appended) {
        beginInsertRows({}, before, int(sources.size()) - 1);
        m_sources = sources;
        endInsertRows();
        return;
    }
    // Both lists empty, or equal in full: returning here spares the view a reset, which would drop
    // its current item.
    if (sources.size() == before && (before == 0 || sources == m_sources))
        return;
    // m_selectedId is left alone, so the selected tile is marked again if its id is in the new
    // list.
    beginResetModel();
    m_sources = sources;
    endResetModel();
}

void MemorySourceListModel::setSelectedId(const QString &id)
{
    if (id == m_selectedId)
        return;
    const QString previous = m_selectedId;
    // Changed before the signals go out, since a view may repaint or query selectedRole in
    // response. Only the rows losing or gaining the mark are announced.
    m_selectedId = id;
    for (int row = 0; row < m_sources.size(); ++row) {
        const QString &rowId = m_sources.at(row).id;
        if (rowId == previous || rowId == id)
            emit dataChanged(index(row), index(row), {selectedRole});
    }
}

int MemorySourceListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows exist only under the invalid root index, and an item has no children.
    return parent.isValid() ? 0 : int(m_sources.size());
}

QString MemorySourceListModel::tileTitle(const MemorySource &source)
{
    return source.title.isEmpty() ? QStringLiteral("Untitled memory") : source.title;
}

QString MemorySourceListModel::tileLine(const MemorySource &source)
{
    if (source.forgotten)
        return QStringLiteral("Content erased");
    QString line = source.content;
    // The pair goes first so that it becomes one space; replaced singly, "a\r\nb" would get two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The Unicode line and paragraph separators, which would also break the line.
    line.replace(QChar(0x2028), QLatin1Char(' '));
    line.replace(QChar(0x2029), QLatin1Char(' '));
    // A tile shows one line; the rest of a long memory is the detail pane's.
    return line.left(400);
}

QVariant MemorySourceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_sources.size())
        return {};
    const MemorySource &source = m_sources.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return tileTitle(source);
    case Qt::AccessibleTextRole:
        return tileTitle(source) + QStringLiteral(", ") + tileLine(source);
    case Qt::ToolTipRole:
        return tileTitle(source);
    case selectedRole:
        return source.id == m_selectedId;
    case sourceRole:
        return source.id;
    default:
        return {};
    }
}

// The model is borrowed, not owned, and has to outlive the painting done here.
MemorySourceTileDelegate::MemorySourceTileDelegate(const MemorySourceListModel *model,
                                                   QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{}

QSize MemorySourceTileDelegate::sizeHint(const QStyleOptionViewItem &option,
                                         const QModelIndex &) const
{
    return {option.rect.width(), tilem::tileHeight};
}

void MemorySourceTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const int row = index.row();
    if (row < 0 || row >= m_model->rowCount())
        return;
    const MemorySource &source = m_model->sourceAt(row);
    const bool selected = m_model->isSelected(row);
    // The view uses one painter for many rows, so the pen, font and render hint set here are
    // undone by restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the one pixel focus outline falls on whole pixels inside the tile.
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected || (option.state & QStyle::State_MouseOver)) {
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter->fillPath(path, selected ? design::color(design::Role::accent, 0.14)
                                         : design::color(design::Role::iconButtonHover));
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(design::color(design::Role::accent, 0.6));
        painter->drawRoundedRect(box, 8, 8);
    }
    // Forgotten outranks the source type: a forgotten manual memory shows "delete", not the pin.
    const QString icon = source.forgotten ? QStringLiteral("delete")
                         : source.sourceType == QLatin1String("manual")
                             ? QStringLiteral("push_pin")
                             : QStringLiteral("auto_awesome");
    const design::Role iconRole = source.forgotten ? design::Role::muted : design::Role::accent;
    // For a tile 300 wide and 48 high at the origin, the icon covers x 10 to 27 from y 14, and the
    // text starts at 37 with a width of 289 - 37 = 252.
    const QRect area = option.rect.adjusted(tilem::tilePadding, 0, -tilem::tilePadding, 0);
    const QRect iconBox(area.left(), area.center().y() - tilem::tileIcon / 2, tilem::tileIcon,
                        tilem::tileIcon);
    design::icon(icon, design::color(iconRole), tilem::tileIcon).paint(painter, iconBox);
    const int textLeft = iconBox.right() + tilem::tilePadding;
    // A very narrow tile would give a negative width, so it stops at zero.
    const int textWidth = std::max(0, area.right() - textLeft);
    const QFont titleFont = design::font(design::TextRole::calmRowTitle);
    const QFont lineFont = design::font(design::TextRole::calmRowSubtitle);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics lineMetrics(lineFont);
    // Centres both lines as one block: with line heights 18 and 16 the block is 36 high, so in a
    // 48 pixel tile the title starts at 5 and the second line at 25.
    const int textHeight = titleMetrics.height() + 2 + lineMetrics.height();
    int top = option.rect.center().y() - textHeight / 2;
    painter->setFont(titleFont);
    painter->setPen(design::color(source.forgotten ? design::Role::muted : design::Role::text));
    painter->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(MemorySourceListModel::tileTitle(source),
                                              Qt::ElideRight, textWidth));
    top += titleMetrics.height() + 2;
    painter->setFont(lineFont);
    painter->setPen(design::color(design::Role::muted));
    painter->drawText(
        QRect(textLeft, top, textWidth, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        lineMetrics.elidedText(MemorySourceListModel::tileLine(source), Qt::ElideRight, textWidth));
    painter->restore();
}

} // namespace orvo
