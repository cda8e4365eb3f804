/*
 * Builds, paints and places the floating bar of the find, and turns what the user does into
 * signals without searching anything itself. Typing, Enter and the buttons go out as signals; the
 * owner answers with setResults, which writes the counter and enables the stepping buttons. The
 * position comes from chatFindBarGeometry and is worked out again when the parent is resized or
 * the activity card's reserve changes. The parent is watched through an event filter, so the
 * constructor needs a parent that is not null.
 */
#include "ui/chat/search/chat_find_bar.h"

#include "ui/chat/search/chat_find_rules.h"
#include "ui/chat/search/chat_search_metrics.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/sidebar/sidebar_fields.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace orvo {

namespace {

namespace sm = chat::search::metrics;

QToolButton *chatFindAction(QStringView icon, const QString &tip, const QString &key,
                            QWidget *parent)
{
    QToolButton *button = chatSearchIconButton(icon, tip, key, sm::findActionIconSize, parent);
    button->setAutoRaise(true);
    button->setFixedSize(sm::findActionWidth, sm::findActionHeight);
    button->setFocusPolicy(Qt::NoFocus); // the field keeps the caret while stepping
    return button;
}

} // namespace

QToolButton *chatSearchIconButton(QStringView icon, const QString &tip, const QString &key,
                                  int iconSize, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    return button;
}

ChatFindBar::ChatFindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-search-toolbar"));
    // paintEvent draws the background itself; a background from a style sheet would also fill the
    // corners outside the rounded outline.
    setAttribute(Qt::WA_StyledBackground, false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(sm::findBarPaddingX, sm::findBarPaddingY, sm::findBarPaddingX / 2,
                            sm::findBarPaddingY);
    row->setSpacing(sm::findBarGap);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("chat-search-field"));
    m_field->setPlaceholderText(QStringLiteral("Find in this chat"));
    m_field->setAccessibleName(QStringLiteral("Find in this chat"));
    m_field->addAction(
        design::icon(u"search", design::color(design::Role::muted), sm::findFieldIconSize),
        QLineEdit::LeadingPosition);
    nameLineEditIcons(m_field, m_field->accessibleName());
    // Compact and frameless: the bar draws the outline around the field and its buttons.
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit, QLineEdit:focus { background: transparent; border: none; "
                       "padding: %1px %2px; }")
            .arg(sm::findBarPaddingY)
            .arg(sm::findBarGap));
    m_field->setFont(design::font(design::TextRole::bodyMedium));
    row->addWidget(m_field, 1);

    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("chat-search-counter"));
    design::applyTextStyle(m_counter, design::TextRole::labelMedium);
    m_counter->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::muted)));
    row->addWidget(m_counter);

    m_previous = chatFindAction(u"keyboard_arrow_up", QStringLiteral("Previous result"),
                                QStringLiteral("chat-search-previous"), this);
    m_next = chatFindAction(u"keyboard_arrow_down", QStringLiteral("Next result"),
                            QStringLiteral("chat-search-next"), this);
    m_close = chatFindAction(u"close", QStringLiteral("Close search"),
                             QStringLiteral("chat-search-close"), this);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);

    // textEdited fires for the user's typing only, not for clear() or setText(). ChatFind empties
    // the field when it closes, and that must not come back as a new query.
    connect(m_field, &QLineEdit::textEdited, this, &ChatFindBar::textEdited);
    connect(m_field, &QLineEdit::returnPressed, this, &ChatFindBar::nextRequested);
    connect(m_previous, &QToolButton::clicked, this, &ChatFindBar::previousRequested);
    connect(m_next, &QToolButton::clicked, this, &ChatFindBar::nextRequested);
    connect(m_close, &QToolButton::clicked, this, &ChatFindBar::closeRequested);

    // Puts the bar in its state without results: the counter reads 0 and both stepping buttons are
    // disabled until the owner reports a count.
    setResults(0, 0);
    // The bar is in no layout, so nothing moves it along when the parent's right edge moves; it
    // has to watch the parent's resize events.
    parent->installEventFilter(this);
    place();
}

ChatFindBar::~ChatFindBar() = default;

void ChatFindBar::setResults(int count, int index)
{
    m_counter->setText(chatFindCounter(index, count));
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);
}

void ChatFindBar::setActivityCardReserve(int reserve)
{
    if (reserve == m_reserve)
        return;
    m_reserve = reserve;
    place();
}

QString ChatFindBar::counterText() const
{
    return m_counter->text();
}

bool ChatFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    // The event is only observed: the base class returns false, so the parent still handles its
    // own resize.
    return QWidget::eventFilter(watched, event);
}

void ChatFindBar::place()
{
    const int areaWidth = parentWidget() ? parentWidget()->width() : width();
    setGeometry(chatFindBarGeometry(areaWidth, m_reserve, sizeHint().height()));
    // Siblings added to the message area later would otherwise lie above the bar; each placement
    // lifts it back to the top.
    raise();
}

void ChatFindBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the outline in by half a pixel on each side, so that a pen one pixel wide covers whole
    // pixels. For a bar 348 by 40 the path runs from 0.5 to 347.5 and from 0.5 to 39.5; without
    // the inset the outer half of the line would be clipped.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(body, sm::findBarRadius, sm::findBarRadius);
    painter.fillPath(outline, design::color(design::Role::raisedSurface));
    painter.setPen(QPen(design::color(design::Role::outline), 1));
    painter.drawPath(outline);
}

} // namespace orvo
