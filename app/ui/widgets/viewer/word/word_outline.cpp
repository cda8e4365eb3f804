/*
 * Shows the headings as a scrolling column of buttons and reports the one chosen through a
 * callback. Each row paints its own indented, elided text. Up and Down go from the row to the
 * outline, which knows the order of rows and moves the focus, while Return and Enter go through
 * click(), so keyboard and mouse reach the same callback.
 */
#include "ui/widgets/viewer/word/word_outline.h"

#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace orvo {

namespace {

constexpr int kOutlineTextSize = 12;
constexpr int kOutlineInsetLeft = 10;
constexpr int kOutlineIndentStep = 12;
constexpr int kOutlineInsetRight = 10;
constexpr int kOutlineInsetVertical = 5;
constexpr int kOutlineListPadding = 4;

// Levels 0 to 2 count as major, which decides both the font weight and the text colour.
bool wordOutlineMajor(const WordHeading &heading)
{
    return heading.level <= 2;
}

QFont wordOutlineFont(const WordHeading &heading)
{
    design::TextStyle style;
    style.size = kOutlineTextSize;
    style.weight = wordOutlineMajor(heading) ? 600 : 400;
    return design::font(style);
}

} // namespace

// Level 0 is read as the title. A level 2 heading "Scope" gives "Heading level 2, Scope".
QString wordOutlineLabel(const WordHeading &heading)
{
    if (heading.level == 0)
        return QStringLiteral("Title, ") + heading.text;
    return QStringLiteral("Heading level ") + QString::number(heading.level) +
           QStringLiteral(", ") + heading.text;
}

WordOutlineRow::WordOutlineRow(int index, WordHeading heading, QWidget *parent)
    : QAbstractButton(parent), m_heading(std::move(heading))
{
    setObjectName(QStringLiteral("word-outline-") + QString::number(index));
    setAccessibleName(wordOutlineLabel(m_heading));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(wordOutlineFont(m_heading));
    // Ignoring the width hint lets the layout set the row's width, so a long heading is elided
    // instead of widening the list.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setToolTip(m_heading.text);
}

int WordOutlineRow::leftInset() const
{
    // Levels 0 and 1 share the inset of 10, level 3 gets 34, and level 5 and deeper stop at 58.
    return kOutlineInsetLeft + kOutlineIndentStep * std::clamp(m_heading.level - 1, 0, 4);
}

QSize WordOutlineRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {leftInset() + metrics.horizontalAdvance(m_heading.text) + kOutlineInsetRight,
            metrics.height() + 2 * kOutlineInsetVertical};
}

QSize WordOutlineRow::minimumSizeHint() const
{
    // Leaves the text width out, so that a row may become narrower than its heading.
    return {leftInset() + kOutlineInsetRight, sizeHint().height()};
}

void WordOutlineRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (isDown() || m_hovered || hasFocus())
        painter.fillRect(rect(), design::color(design::Role::iconButtonHover));
    painter.setFont(font());
    painter.setPen(
        design::color(wordOutlineMajor(m_heading) ? design::Role::text : design::Role::muted));
    const QRect text = rect().adjusted(leftInset(), kOutlineInsetVertical, -kOutlineInsetRight,
                                       -kOutlineInsetVertical);
    // Line breaks become spaces before eliding, so the width is measured on the single line that
    // is drawn.
    const QString shown = QFontMetrics(font()).elidedText(
        QString(m_heading.text).replace(u'\n', u' '), Qt::ElideRight, text.width());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void WordOutlineRow::keyPressEvent(QKeyEvent *event)
{
    // The row's parent is the content widget, not the outline, so the search climbs until it finds
    // one.
    WordOutline *outline = nullptr;
    for (QWidget *above = parentWidget(); above && !outline; above = above->parentWidget())
        outline = qobject_cast<WordOutline *>(above);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (outline)
            outline->moveFocus(this, event->key() == Qt::Key_Up ? -1 : 1);
        // Accepted even when the focus cannot move, so that an arrow key at either end does not go
        // on to the scroll area.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        event->accept();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void WordOutlineRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WordOutlineRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

WordOutline::WordOutline(const std::vector<WordHeading> &headings,
                         std::function<void(const WordHeading &)> onSelect, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("word-outline"));
    setAccessibleName(QStringLiteral("Outline"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, kOutlineListPadding, 0, kOutlineListPadding);
    layout->setSpacing(0);
    // The click handlers share one copy of the callback, which may be empty and is tested before
    // each call.
    auto select = std::make_shared<std::function<void(const WordHeading &)>>(std::move(onSelect));
    for (std::size_t i = 0; i < headings.size(); ++i) {
        auto *row = new WordOutlineRow(int(i), headings[i], content);
        connect(row, &QAbstractButton::clicked, this, [select, row] {
            if (*select)
                (*select)(row->heading());
        });
        layout->addWidget(row);
        // Rows are kept in heading order, which moveFocus() relies on to find a neighbour.
        m_rows.push_back(row);
    }
    // Takes up the spare height, so that a short list stays packed at the top.
    layout->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    // setWidget() turns on background filling for the content, so the transparent background is
    // set after it.
    content->setStyleSheet(QStringLiteral("background: transparent;"));
}

// Moves the focus by `step` rows without wrapping: a step of -1 from the first row gives index -1
// and changes nothing. The new row is scrolled into view with no extra margin.
void WordOutline::moveFocus(WordOutlineRow *row, int step)
{
    const auto found = std::find(m_rows.begin(), m_rows.end(), row);
    if (found == m_rows.end())
        return;
    const int index = int(found - m_rows.begin()) + step;
    if (index < 0 || index >= int(m_rows.size()))
        return;
    WordOutlineRow *next = m_rows[std::size_t(index)];
    next->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(next, 0, 0);
}

} // namespace orvo
