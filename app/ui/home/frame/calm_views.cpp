/*
 * Builds the panels, headers, cards and rows of the calm pages from labels and layouts, and paints
 * their frames by hand. Content is fixed at construction: no setter changes it afterwards, so new
 * data means a new widget. A section takes over ready-made rows, sets them under its title row and
 * paints the card behind them, while each row paints its own divider and reports its own taps.
 * Colours are read from the palette partly at construction, for labels, icons and the dot, and
 * partly at each paint, for panels and dividers.
 */
#include "ui/home/frame/calm_views.h"

#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/elided_label.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

// Plain text format keeps markup in titles or summaries from being interpreted, so it shows as
// typed. The object name is set only when a key is given.
QLabel *calmLabel(const QString &text, design::TextRole role, QWidget *parent,
                  const char *key = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, role);
    if (key)
        label->setObjectName(QString::fromLatin1(key));
    return label;
}

void paintCalmPanel(QWidget *widget, const QRectF &area, const QColor &border)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so half of it would fall outside the area and be clipped.
    // Pulling each side in by half keeps the whole border inside; a border of 1 moves the path in
    // by 0.5.
    const double half = design::metrics::borderWidth / 2.0;
    QPainterPath path;
    path.addRoundedRect(area.adjusted(half, half, -half, -half), m::calmRadius, m::calmRadius);
    painter.fillPath(path, design::color(design::Role::surface));
    painter.setPen(QPen(border, design::metrics::borderWidth));
    painter.drawPath(path);
}

} // namespace

// The margin is used twice: the layout keeps the child inside it, and paintEvent cuts it off the
// painted panel. It is therefore clear space outside the border, not padding. With margins of 10,
// a 200 by 100 widget shows a 180 by 80 panel.
CalmSurface::CalmSurface(QWidget *child, std::optional<QMargins> margin, QWidget *parent)
    : QWidget(parent), m_margin(margin.value_or(QMargins()))
{
    setObjectName(QStringLiteral("calm-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m_margin);
    layout->addWidget(child);
}

void CalmSurface::paintEvent(QPaintEvent *)
{
    paintCalmPanel(this, QRectF(rect().marginsRemoved(m_margin)),
                   design::color(design::Role::outline));
}

CalmHeader::CalmHeader(const QString &title, std::optional<QString> subtitle,
                       QAbstractButton *trailing, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("calm-header"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, m::calmHeaderBottom);
    row->setSpacing(m::calmHeaderTrailingGap);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(m::calmHeaderSubtitleGap);
    texts->addWidget(calmLabel(title, design::TextRole::calmTitle, this, "calm-header-title"));
    // The test is for presence, so an empty string still adds a label and its gap.
    if (subtitle)
        texts->addWidget(
            calmLabel(*subtitle, design::TextRole::calmSubtitle, this, "calm-header-subtitle"));
    row->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

// Just the attention flag is kept as a member, because paintEvent needs it for the border;
// everything else goes into child widgets here or, for onOpen, into the click handler. The
// children must be non-null, and they become owned by the section.
CalmSection::CalmSection(CalmSectionInputs inputs, QWidget *parent)
    : QWidget(parent), m_attention(inputs.attention)
{
    setObjectName(QStringLiteral("calm-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, m::calmSectionBottom);
    column->setSpacing(0);
    auto *titleRow = new QHBoxLayout;
    // The right margin is 20 - 10 = 10, which sets the open button nearer to the edge than the 20
    // pixels on the left.
    titleRow->setContentsMargins(m::calmSectionInset, m::calmSectionTitleTop,
                                 m::calmSectionInset - m::calmSectionDotGap, 0);
    titleRow->setSpacing(0);
    if (inputs.attention) {
        auto *dot = new QWidget(this);
        dot->setObjectName(QStringLiteral("calm-section-attention"));
        dot->setFixedSize(m::calmSectionDot, m::calmSectionDot);
        // Integer division: 7 / 2 gives a radius of 3 pixels.
        dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;")
                               .arg(design::cssColor(design::Role::accent))
                               .arg(m::calmSectionDot / 2));
        titleRow->addWidget(dot);
        titleRow->addSpacing(m::calmSectionDotGap);
    }
    auto *title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("calm-section-title"));
    title->setText(inputs.title);
    design::applyTextStyle(title, design::TextRole::calmSectionTitle);
    titleRow->addWidget(title, 1);
    // A count of 0 is shown as 0; leaving the label out takes a missing count.
    if (inputs.count) {
        QLabel *count = calmLabel(QString::number(*inputs.count), design::TextRole::calmSubtitle,
                                  this, "calm-section-count");
        if (inputs.attention)
            frame_paint::setForeground(count, design::color(design::Role::accent));
        titleRow->addWidget(count);
    }
    auto *open = new QToolButton(this);
    open->setObjectName(QStringLiteral("calm-section-open"));
    open->setToolTip(QStringLiteral("Open ") + inputs.title);
    open->setAccessibleName(open->toolTip());
    open->setIcon(design::icon(u"arrow_forward", design::color(design::Role::muted),
                               design::metrics::iconSize));
    design::setVariant(open, design::Variant::iconButton);
    // The handler keeps its own copy of onOpen, since inputs is gone once the constructor returns.
    connect(open, &QToolButton::clicked, this, [onOpen = inputs.onOpen] {
        if (onOpen)
            onOpen();
    });
    titleRow->addWidget(open);
    column->addLayout(titleRow);
    for (QWidget *child : inputs.children) {
        child->setParent(this);
        column->addWidget(child);
    }
}

void CalmSection::paintEvent(QPaintEvent *)
{
    paintCalmPanel(this, QRectF(rect()),
                   m_attention ? design::color(design::Role::accent, m::calmAttentionBorder)
                               : design::color(design::Role::outline));
}

CalmRow::CalmRow(CalmRowInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("calm-row"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(m::calmRowInsetHorizontal, m::calmRowInsetVertical,
                            m::calmRowInsetHorizontal, m::calmRowInsetVertical);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    // Two lines at most: the row's texts are short labels and summaries.
    QLabel *title =
        calmLabel(m_inputs.title, design::TextRole::calmRowTitle, this, "calm-row-title");
    // Read after calmLabel has applied the text style, as the cap depends on the font: a line
    // spacing of 18 allows 36 pixels, and a third line is cut off.
    title->setMaximumHeight(2 * title->fontMetrics().lineSpacing());
    texts->addWidget(title);
    texts->addSpacing(m::calmRowSubtitleGap);
    texts->addWidget(
        calmLabel(m_inputs.subtitle, design::TextRole::calmRowSubtitle, this, "calm-row-subtitle"));
    if (m_inputs.detail && !m_inputs.detail->isEmpty()) {
        texts->addSpacing(m::calmRowDetailGap);
        QLabel *detail =
            calmLabel(*m_inputs.detail, design::TextRole::calmSubtitle, this, "calm-row-detail");
        detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing());
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(design::iconGlyph(u"chevron_right"), this);
    chevron->setFont(design::iconFont(design::metrics::iconSize));
    frame_paint::setForeground(chevron, design::color(design::Role::muted));
    row->addWidget(chevron);
}

void CalmRow::paintEvent(QPaintEvent *)
{
    if (m_inputs.last)
        return;
    QPainter painter(this);
    frame_paint::paintBottomDivider(painter, rect(), design::color(design::Role::outline));
}

// Acts on release, and only if the left button comes up inside the row, so dragging off cancels
// the tap. Releases over the labels arrive here too: a plain-text QLabel ignores them and Qt hands
// them to the parent with the position mapped.
void CalmRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_inputs.onTap)
        m_inputs.onTap();
}

CalmMessage::CalmMessage(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calm-message"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m::calmMessageInset, m::calmMessageTop, m::calmMessageInset,
                               m::calmMessageBottom);
    layout->addWidget(calmLabel(text, design::TextRole::calmMessage, this, "calm-message-text"));
}

OrvoSidebarSectionHeader::OrvoSidebarSectionHeader(const QString &title, QWidget *trailing,
                                                   QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar-section-header"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(m::sidebarHeaderLeft, m::sidebarHeaderTop, m::sidebarHeaderRight,
                            m::sidebarHeaderBottom);
    auto *label = new ElidedLabel(this);
    label->setObjectName(QStringLiteral("sidebar-section-title"));
    label->setText(title);
    design::applyTextStyle(label, design::TextRole::sidebarSectionTitle);
    row->addWidget(label, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing);
    }
}

// The key becomes the page's object name. The stretch pins the header to the top; without it the
// header would be free to grow over the whole page. The page belongs to parent, or to the caller
// when parent is null.
QWidget *buildCalmPlaceholderPage(const QString &key, const QString &title, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(key);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(m::calmPagePadding, m::calmPagePadding, m::calmPagePadding,
                               m::calmPagePadding);
    layout->addWidget(new CalmHeader(title, std::nullopt, nullptr, page));
    layout->addStretch(1);
    return page;
}

} // namespace orvo
