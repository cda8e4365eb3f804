/*
 * Shows a centred, word-wrapped notice with an optional retry button beneath it. Text and callback
 * are replaced together through setMessage, and the button's visibility follows from whether a
 * callback is held.
 */
#include "ui/widgets/calendar/calendar_message.h"

#include "ui/design/controls.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

CalendarMessage::CalendarMessage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-message"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addStretch(1);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("calendar-message-text"));
    // Plain text keeps markup characters in a message literal; QLabel would otherwise guess the
    // format.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    design::applyTextStyle(m_text, design::TextRole::bodyMedium);
    QPalette muted = m_text->palette();
    muted.setColor(QPalette::WindowText, design::color(design::Role::muted));
    m_text->setPalette(muted);
    layout->addWidget(m_text);
    m_retry = new QPushButton(QStringLiteral("Try again"), this);
    m_retry->setObjectName(QStringLiteral("calendar-message-retry"));
    design::setVariant(m_retry, design::Variant::textButton);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so the click handler tests it first.
        if (m_onRetry)
            m_onRetry();
    });
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Hidden here because the plain constructor leaves the retry empty without going through
    // setMessage.
    m_retry->hide();
}

CalendarMessage::CalendarMessage(const QString &text, std::function<void()> retry, QWidget *parent)
    : CalendarMessage(parent)
{
    setMessage(text, std::move(retry));
}

void CalendarMessage::setMessage(const QString &text, std::function<void()> retry)
{
    m_text->setText(text);
    setAccessibleName(text);
    m_onRetry = std::move(retry);
    // Tests the member, since `retry` has already been moved from. Omitting the retry in a later
    // call therefore drops the old callback and hides the button.
    m_retry->setVisible(bool(m_onRetry));
}

QString CalendarMessage::text() const
{
    return m_text->text();
}

} // namespace orvo
