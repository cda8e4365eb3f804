#include "ui/account_pages/page_rows.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <optional>

namespace orvo::account_pages {
namespace {

// A row's texts sit between these margins, its actions (each a tap target) at its right; a card
// row has a card's padding and the page's gap under it.
constexpr int kRowPaddingVertical = 4;
constexpr int kRowTextGap = 4;
constexpr int kRowActionGap = 6;
constexpr int kRowActionSize = design::metrics::minTapSize;
constexpr int kCardPaddingHorizontal = 18;
constexpr int kCardPaddingVertical = 16;
constexpr int kCardGap = 12;
// A choice row's mark, a radio button's ring, before its texts.
constexpr int kChoiceMarkSize = 18;
constexpr int kChoiceMarkGap = 10;
constexpr qreal kChoiceRingWidth = 2;
constexpr qreal kChoiceDotInset = 5;

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// A font of the rows with the advances of the lines it measured: a line that fits (the usual
// case) is measured by its advance alone, kept, so that the rows are measured again at another
// width without shaping their texts again.
struct RowFont {
    explicit RowFont(const QFont &font) : font(font), metrics(font) {}

    // The height `text` takes wrapped at `width`, as QPainter::drawText lays it out: lines of
    // the font's height with its leading between them.
    int wrappedHeight(const QString &text, int width) const
    {
        int height = -metrics.leading();
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
            height += metrics.leading();
            if (const std::optional<int> bound = unshapedBound(line);
                (bound && *bound <= width) || advance(line) <= width)
                height += metrics.height();
            else
                height += metrics
                              .boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), kTextFlags,
                                            line.toString())
                              .height();
        }
        return height;
    }
    int longestLine(const QString &text) const
    {
        int longest = 0;
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
            longest = std::max(longest, advance(line));
        return longest;
    }
    int advance(QStringView line) const
    {
        const QString text = line.toString();
        if (const auto found = advances.constFind(text); found != advances.cend())
            return *found;
        if (advances.size() >= kKeptAdvances)
            advances.clear();
        return *advances.insert(text, metrics.horizontalAdvance(text));
    }

    // At least the advance of a line of Latin text, from its characters' own advances, without
    // shaping it: shaping Latin text only narrows it (kerning pairs, ligatures), by far less than
    // the margin added. None for other text, which shaping may widen. A hundred rows whose lines
    // fit, the usual case, are measured without shaping a line.
    std::optional<int> unshapedBound(QStringView line) const
    {
        int sum = 0;
        for (const QChar c : line) {
            const char16_t code = c.unicode();
            if (code < 0x20 || code >= kUnshapedLimit)
                return std::nullopt;
            qint16 &known = charAdvances[code];
            if (known < 0)
                known = qint16(metrics.horizontalAdvance(c));
            sum += known;
        }
        return sum + sum / 16 + 2;
    }

    // Latin-1 and Latin Extended-A and B: no combining marks, no scripts that shaping joins.
    static constexpr char16_t kUnshapedLimit = 0x250;
    static constexpr qsizetype kKeptAdvances = 4096;
    QFont font;
    QFontMetrics metrics;
    mutable QHash<QString, int> advances;
    mutable std::array<qint16, kUnshapedLimit> charAdvances = unknownAdvances();

    static std::array<qint16, kUnshapedLimit> unknownAdvances()
    {
        std::array<qint16, kUnshapedLimit> unknown;
        unknown.fill(-1);
        return unknown;
    }
};

} // namespace

// The fonts and margins of one style, made once per list.
struct PageRowLook {
    explicit PageRowLook(const PageRowStyle &style)
        : style(style), title(design::font(style.title)), subtitle(design::font(style.subtitle)),
          button(design::font(design::TextRole::buttonLabel))
    {}

    PageRowStyle style;
    RowFont title;
    RowFont subtitle;
    RowFont button;
    QFont icon = design::iconFont(design::metrics::iconSize);

    // The row's content within its rectangle.
    QRect inside(const QRect &rect) const
    {
        if (!style.cards)
            return rect.adjusted(0, kRowPaddingVertical, 0, -kRowPaddingVertical);
        return rect.adjusted(kCardPaddingHorizontal, kCardPaddingVertical, -kCardPaddingHorizontal,
                             -kCardPaddingVertical - kCardGap);
    }
    int margins() const
    {
        return style.cards ? 2 * kCardPaddingVertical + kCardGap : 2 * kRowPaddingVertical;
    }
    int actionWidth(const RowAction &action) const
    {
        if (!action.icon.isEmpty())
            return kRowActionSize;
        return std::max(kRowActionSize, button.advance(action.label) +
                                            2 * design::metrics::buttonPaddingHorizontal);
    }
    int actionsWidth(const PageRowFace &face) const
    {
        int width = 0;
        for (const RowAction &action : face.actions)
            width += actionWidth(action) + kRowActionGap;
        return width;
    }
    // The room a choice row's mark takes before its texts.
    static int leading(const PageRowFace &face)
    {
        return face.chosen ? kChoiceMarkSize + kChoiceMarkGap : 0;
    }
    int textWidth(const PageRowFace &face, int insideWidth) const
    {
        return std::max(1, insideWidth - actionsWidth(face) - leading(face));
    }
    int height(const PageRowFace &face, int width) const
    {
        const int horizontal = style.cards ? 2 * kCardPaddingHorizontal : 0;
        const int texts = textsHeight(face, textWidth(face, width - horizontal));
        const int actions = face.actions.isEmpty() ? 0 : kRowActionSize;
        const int mark = face.chosen ? kChoiceMarkSize : 0;
        return margins() + std::max({texts, actions, mark});
    }
    // The width at which none of the row's lines wraps.
    int naturalWidth(const PageRowFace &face) const
    {
        int texts = title.longestLine(face.title);
        if (!face.subtitle.isEmpty())
            texts = std::max(texts, subtitle.longestLine(face.subtitle));
        const int horizontal = style.cards ? 2 * kCardPaddingHorizontal : 0;
        return horizontal + leading(face) + texts + actionsWidth(face);
    }
    int textsHeight(const PageRowFace &face, int width) const
    {
        int height = title.wrappedHeight(face.title, width);
        if (!face.subtitle.isEmpty())
            height += kRowTextGap + subtitle.wrappedHeight(face.subtitle, width);
        return height;
    }
    QRect actionPlace(const PageRowFace &face, const QRect &rect, int action) const
    {
        if (action < 0 || action >= face.actions.size())
            return {};
        const QRect content = inside(rect);
        int right = content.right() + 1;
        for (int later = int(face.actions.size()) - 1; later > action; --later)
            right -= actionWidth(face.actions[later]) + kRowActionGap;
        const int width = actionWidth(face.actions[action]);
        return QRect(right - width, content.center().y() - kRowActionSize / 2 + 1, width,
                     kRowActionSize);
    }
};

namespace {

class PageRowDelegate : public mail_parts::FaceRowDelegate<PageRowFace> {
public:
    PageRowDelegate(PageRowsView *view, const PageRowsModel *model,
                    std::shared_ptr<const PageRowLook> look)
        : FaceRowDelegate(view, model), m_list(view), m_look(std::move(look))
    {}

    int partCount(int row) const override { return int(face(row).actions.size()); }
    QRect partRect(int row, const QRect &rect, int part) const override
    {
        return m_look->actionPlace(face(row), rect, part);
    }
    QString partName(int row, int part) const override
    {
        const QList<RowAction> &actions = face(row).actions;
        return part >= 0 && part < actions.size() ? actions[part].name : QString();
    }
    // A plain row does nothing itself, only its actions do; a choice row is chosen.
    bool opensAt(int row, const QRect &, const QPoint &) const override
    {
        return face(row).chosen.has_value();
    }
    bool opensByKey(int row) const override { return face(row).chosen.has_value(); }

protected:
    int estimate(int row, int width) const override { return m_look->height(face(row), width); }
    int measure(int row, int width) const override { return m_look->height(face(row), width); }
    // A row's hovered action is the list's, not the face's.
    bool paintsFromFaceAlone(int row, const State &state) const override
    {
        return FaceRowDelegate::paintsFromFaceAlone(row, state) && m_list->hoveredRow() != row;
    }
    void paintRow(QPainter &painter, int row, const QRect &rect, const State &state) const override
    {
        const PageRowFace &shown = face(row);
        const PageRowLook &look = *m_look;
        const QRect card = look.style.cards ? rect.adjusted(0, 0, 0, -kCardGap) : rect;
        if (look.style.cards)
            mail_parts::paintCard(painter, card, QColor(), QColor());
        if (state.current && state.focusedPart < 0)
            mail_parts::paintFocusRing(painter, card,
                                       look.style.cards ? design::metrics::containerRadius
                                                        : design::metrics::controlRadius);
        const QRect content = look.inside(rect);
        const int width = look.textWidth(shown, content.width());
        if (shown.chosen)
            paintChoiceMark(
                painter, *shown.chosen, shown.choosable,
                QRect(content.left(),
                      content.top() + (look.title.metrics.height() - kChoiceMarkSize) / 2,
                      kChoiceMarkSize, kChoiceMarkSize));
        QRect place(content.left() + PageRowLook::leading(shown), content.top(), width,
                    look.title.wrappedHeight(shown.title, width));
        // Not clipped: a rounding between measure and paint must not cut a line's descenders.
        // A choice row that cannot be chosen now reads dimmed, as a disabled radio button does.
        const qreal ink = shown.choosable ? 1.0 : 0.38;
        painter.setFont(look.title.font);
        painter.setPen(dimmed(design::Role::text, ink));
        painter.drawText(place, kTextFlags | Qt::TextDontClip, shown.title);
        if (!shown.subtitle.isEmpty()) {
            place.moveTop(place.bottom() + 1 + kRowTextGap);
            place.setBottom(content.bottom());
            painter.setFont(look.subtitle.font);
            painter.setPen(dimmed(look.style.subtitleColor, ink));
            painter.drawText(place, kTextFlags | Qt::TextDontClip, shown.subtitle);
        }
        for (int action = 0; action < shown.actions.size(); ++action)
            paintAction(painter, shown.actions[action], look.actionPlace(shown, rect, action),
                        m_list->hoveredRow() == row && m_list->hoveredAction() == action,
                        state.focusedPart == action);
    }

private:
    static QColor dimmed(design::Role role, qreal alpha)
    {
        QColor color = design::color(role);
        if (alpha < 1.0)
            color.setAlphaF(float(color.alphaF() * alpha));
        return color;
    }
    // A radio button's ring, in the accent with a dot when chosen.
    static void paintChoiceMark(QPainter &painter, bool chosen, bool choosable, const QRect &at)
    {
        const qreal alpha = choosable ? 1.0 : 0.38;
        const QColor ink = dimmed(chosen ? design::Role::accent : design::Role::muted, alpha);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ink, kChoiceRingWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal half = kChoiceRingWidth / 2;
        painter.drawEllipse(QRectF(at).adjusted(half, half, -half, -half));
        if (chosen) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(QRectF(at).adjusted(kChoiceDotInset, kChoiceDotInset,
                                                    -kChoiceDotInset, -kChoiceDotInset));
        }
        painter.restore();
    }
    // As the theme draws an icon button or an outlined button.
    void paintAction(QPainter &painter, const RowAction &action, const QRect &at, bool hovered,
                     bool focused) const
    {
        const PageRowLook &look = *m_look;
        const qreal radius = design::metrics::controlRadius;
        const bool icon = !action.icon.isEmpty();
        QColor fill;
        if (hovered && action.enabled) {
            fill = icon ? design::color(design::Role::iconButtonHover)
                        : design::color(design::Role::text);
            if (!icon)
                fill.setAlphaF(0.05f);
        }
        QPen border = Qt::NoPen;
        if (!icon) {
            QColor outline = design::color(design::Role::outline);
            if (!action.enabled)
                outline.setAlphaF(0.6f);
            border = QPen(outline, design::metrics::borderWidth);
        }
        painter.setPen(border);
        painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(QRectF(at).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        if (focused)
            mail_parts::paintFocusRing(painter, at, radius);
        QColor ink = design::color(design::Role::text);
        if (!action.enabled)
            ink.setAlphaF(0.38f);
        painter.setPen(ink);
        painter.setFont(icon ? look.icon : look.button.font);
        painter.drawText(at, Qt::AlignCenter, icon ? design::iconGlyph(action.icon) : action.label);
    }

    const PageRowsView *m_list;
    std::shared_ptr<const PageRowLook> m_look;
};

} // namespace

QVariant PageRowsModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::CheckStateRole && index.isValid() && index.row() < rowCount()) {
        const std::optional<bool> &chosen = face(index.row()).chosen;
        if (!chosen)
            return {};
        return *chosen ? Qt::Checked : Qt::Unchecked;
    }
    return FaceRowsModel::data(index, role);
}

Qt::ItemFlags PageRowsModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = FaceRowsModel::flags(index);
    if (!index.isValid() || index.row() >= rowCount())
        return flags;
    const PageRowFace &shown = face(index.row());
    if (shown.chosen) {
        flags |= Qt::ItemIsUserCheckable;
        if (!shown.choosable)
            flags &= ~Qt::ItemIsEnabled;
    }
    return flags;
}

QString PageRowFace::spoken() const
{
    return subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle;
}

QString PageRowFace::description() const
{
    QStringList names;
    for (const RowAction &action : actions)
        names << action.name;
    return names.join(QStringLiteral(", "));
}

QString PageRowFace::copied() const
{
    return subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle;
}

PageRowsView::PageRowsView(const QString &key, const QString &name, QWidget *parent,
                           const PageRowStyle &style)
    : PaintedRowsView(key, name, parent), m_look(std::make_shared<const PageRowLook>(style)),
      m_rows(new PageRowsModel(this))
{
    setPainter(new PageRowDelegate(this, m_rows, m_look));
    setModel(m_rows);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumHeight(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &PaintedRowsView::partPressed, this, &PageRowsView::pressed);
    connect(this, &PaintedRowsView::rowOpened, this, &PageRowsView::opened);
    hide();
}

namespace {

// Whether two faces take the same room at any width: the same texts, the same actions' widths and
// the same choice mark, whatever is enabled or chosen.
bool measuredAlike(const PageRowFace &a, const PageRowFace &b)
{
    if (a.title != b.title || a.subtitle != b.subtitle ||
        a.chosen.has_value() != b.chosen.has_value() || a.actions.size() != b.actions.size())
        return false;
    for (qsizetype i = 0; i < a.actions.size(); ++i)
        if (a.actions[i].icon.isEmpty() != b.actions[i].icon.isEmpty() ||
            (a.actions[i].icon.isEmpty() && a.actions[i].label != b.actions[i].label))
            return false;
    return true;
}

bool measuredAlike(const QList<PageRowFace> &a, const QList<PageRowFace> &b)
{
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin(),
                                              [](const PageRowFace &x, const PageRowFace &y) {
                                                  return measuredAlike(x, y);
                                              });
}

} // namespace

void PageRowsView::setFaces(const QList<PageRowFace> &faces)
{
    const bool changed = faces != m_rows->faces();
    // Rows that only change what they enable (a page going busy and back) keep their heights: the
    // list keeps its size, and the page around it is not laid out again.
    const bool remeasure = changed && !measuredAlike(faces, m_rows->faces());
    m_rows->setFaces(faces);
    if (remeasure)
        refit();
    if (changed && m_hoveredRow >= faces.size())
        hover(-1, -1);
    setVisible(!faces.isEmpty());
}

QRect PageRowsView::actionRect(const QString &key, int action) const
{
    return partRectOf(m_rows->rowOf(key), action);
}

void PageRowsView::refit()
{
    m_fits.forget();
    m_naturalWidth = -1;
    updateGeometry();
}

bool PageRowsView::hasHeightForWidth() const
{
    return true;
}

int PageRowsView::heightForWidth(int width) const
{
    // The viewport is as wide as the list: it has no frame and no scroll bar. One layout asks at
    // the list's width and at the column's narrowest, turn about: each is measured once.
    if (const std::optional<int> fit = m_fits.at(width))
        return *fit;
    int height = 0;
    for (const PageRowFace &face : m_rows->faces())
        height += m_look->height(face, width);
    m_fits.keep(width, height);
    return height;
}

QSize PageRowsView::sizeHint() const
{
    // Until a layout gave the list its width, its width is a default that wraps every line:
    // measured there, a hundred rows would shape each of their lines for a height nobody uses.
    // Its rows each on one line cost their advances alone, which the real width reuses.
    if (testAttribute(Qt::WA_Resized)) {
        const int width = std::max(1, this->width());
        return {width, heightForWidth(width)};
    }
    if (m_naturalWidth < 0) {
        m_naturalWidth = 1;
        for (const PageRowFace &face : m_rows->faces())
            m_naturalWidth = std::max(m_naturalWidth, m_look->naturalWidth(face));
    }
    return {m_naturalWidth, heightForWidth(m_naturalWidth)};
}

QSize PageRowsView::minimumSizeHint() const
{
    return {kRowActionSize, 0};
}

QScrollArea *PageRowsView::pageArea() const
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up))
            return area;
    return nullptr;
}

void PageRowsView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    PaintedRowsView::currentChanged(current, previous);
    QScrollArea *area = pageArea();
    if (!current.isValid() || !area || !area->widget() || !isVisible())
        return;
    const QRect rect = visualRect(current);
    const QPoint centre = viewport()->mapTo(area->widget(), rect.center());
    area->ensureVisible(centre.x(), centre.y(), 0, rect.height() / 2 + kRowActionGap);
}

void PageRowsView::hover(int row, int action)
{
    if (row == m_hoveredRow && action == m_hoveredAction)
        return;
    const auto repaint = [this](int at) {
        if (at >= 0 && at < m_rows->rowCount())
            viewport()->update(visualRect(m_rows->index(at)));
    };
    repaint(m_hoveredRow);
    m_hoveredRow = row;
    m_hoveredAction = action;
    repaint(m_hoveredRow);
}

void PageRowsView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    int action = -1;
    if (index.isValid()) {
        const PageRowFace &face = m_rows->face(index.row());
        const QRect rect = visualRect(index);
        for (int i = 0; i < face.actions.size() && action < 0; ++i)
            if (m_look->actionPlace(face, rect, i).contains(point))
                action = i;
    }
    hover(action >= 0 ? index.row() : -1, action);
    PaintedRowsView::mouseMoveEvent(event);
}

bool PageRowsView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        hover(-1, -1);
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            const PageRowFace &face = m_rows->face(index.row());
            const QRect rect = visualRect(index);
            for (int i = 0; i < face.actions.size(); ++i) {
                const QRect at = m_look->actionPlace(face, rect, i);
                if (at.contains(help->pos())) {
                    // A text button says what it does; an icon is named by its tooltip.
                    if (face.actions[i].icon.isEmpty())
                        break;
                    QToolTip::showText(help->globalPos(),
                                       design::plainToolTip(face.actions[i].name), viewport(), at);
                    return true;
                }
            }
        }
        QToolTip::hideText();
        return true;
    }
    return PaintedRowsView::viewportEvent(event);
}

void PageRowsView::wheelEvent(QWheelEvent *event)
{
    // Nothing to scroll here: the page scrolls.
    event->ignore();
}

void PageRowsView::pressed(int row, int action)
{
    if (row < 0 || row >= m_rows->rowCount())
        return;
    const PageRowFace &face = m_rows->face(row);
    if (action < 0 || action >= face.actions.size() || !face.actions[action].enabled)
        return;
    // The handler may change the rows.
    const QString id = face.id;
    emit actionPressed(id, action);
}

void PageRowsView::opened(int row)
{
    if (row < 0 || row >= m_rows->rowCount())
        return;
    const PageRowFace &face = m_rows->face(row);
    if (!face.chosen || !face.choosable)
        return;
    const QString id = face.id;
    emit rowChosen(id);
}

PageRowsView *pageRows(const QString &key, const QString &name, QWidget *parent,
                       std::function<void(const QString &id, int action)> pressed,
                       const PageRowStyle &style)
{
    auto *view = new PageRowsView(key, name, parent, style);
    QObject::connect(view, &PageRowsView::actionPressed, view, std::move(pressed));
    return view;
}

PageRowsView *choiceRows(const QString &key, const QString &name, QWidget *parent,
                         std::function<void(const QString &id)> chosen, const PageRowStyle &style)
{
    auto *view = new PageRowsView(key, name, parent, style);
    QObject::connect(view, &PageRowsView::rowChosen, view, std::move(chosen));
    return view;
}

PageRowsView *listHolding(QWidget *root, const QString &key)
{
    for (PageRowsView *list : root->findChildren<PageRowsView *>())
        if (list->rows()->rowOf(key) >= 0)
            return list;
    return nullptr;
}

void setRowsIn(QWidget *part, const QString &key, const QList<PageRowFace> &faces)
{
    if (auto *list = part->findChild<PageRowsView *>(key))
        list->setFaces(faces);
}

} // namespace orvo::account_pages
