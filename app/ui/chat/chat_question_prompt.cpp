/*
 * Asks the owner the question of a run and sends back one answer, either a chosen option or typed
 * text. setInputs brings in the question; a new question or run goes through reset, and new
 * options through rebuildOptions. Clicks, typing and send() then change a few fields (the choice,
 * sending, sent, the error), and refresh() redraws the widgets from them, so a change of those
 * fields needs a refresh() after it. A generation counter ties a waiting send() to the question it
 * was started for. The option rows hold no choice of their own: they report clicks and are told
 * what to show.
 */
#include "ui/chat/chat_question_prompt.h"

#include "core/text.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/chat_text_field.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace orvo {

namespace {

const QString kSendFailed = QStringLiteral("Could not send your answer.");

// Mixes each channel, alpha included, in a straight line: t = 0 gives from, t = 1 gives to, and
// red 0.2 towards 0.6 at t = 0.25 gives 0.3. t is meant to stay within 0 to 1, as m_fade does.
QColor blend(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

// A scroll area as tall as its content at its present width. QScrollArea keeps the size hint of
// its content from the first time it is asked, and a change of the content's layout stops at the
// viewport, so options added later were squeezed into the question's height.
class ChatPromptScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    bool viewportEvent(QEvent *event) override
    {
        // The viewport gets this event when the content's size needs change. updateGeometry()
        // passes the news on, so the layout around this area asks sizeHint() again.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::viewportEvent(event);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // The area grows with its content, so it scrolls only once the prompt is at its cap; a
        // bar left from a shorter moment would otherwise stay and cover the options' edge.
        if (!widget())
            return;
        const int width = event->size().width() - 2 * frameWidth();
        const int needed = widget()->hasHeightForWidth() ? widget()->heightForWidth(width)
                                                         : widget()->sizeHint().height();
        // Content 180 high in a viewport of 150 may show the bar; content 120 high switches it off
        // outright.
        setVerticalScrollBarPolicy(needed > event->size().height() - 2 * frameWidth()
                                       ? Qt::ScrollBarAsNeeded
                                       : Qt::ScrollBarAlwaysOff);
    }

    // The height follows the width the viewport has now, because a wrapped question is taller in a
    // narrow prompt. Before the first layout that width can be 0, and the content's own hint is
    // used instead.
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        const int width = viewport()->width();
        const int height = widget()->hasHeightForWidth() && width > 0
                               ? widget()->heightForWidth(width)
                               : widget()->sizeHint().height();
        return {widget()->sizeHint().width() + frame, height + frame};
    }
};

} // namespace

// --- Option row -----------------------------------------------------------------------------------

ChatQuestionOptionRow::ChatQuestionOptionRow(const QString &text, QWidget *parent)
    : QAbstractButton(parent), m_animation(new QVariantAnimation(this))
{
    setText(text);
    setAccessibleName(text);
    // A checkable button would flip by itself on a click. The choice belongs to the prompt, which
    // hands it down through setSelected().
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(design::font(design::TextRole::bodyMedium));
    m_animation->setDuration(chat::metrics::optionFadeMillis);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_fade = value.toDouble();
        update();
    });
}

void ChatQuestionOptionRow::setSelected(bool selected)
{
    // refresh() calls this for every row, even on a keystroke; without this return each call would
    // restart the fade.
    if (selected == m_selected)
        return;
    m_selected = selected;
    // Exposed to assistive technologies as a button with its selected state.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    // The fade starts from wherever the last one stopped, so a row deselected at 0.4 runs from 0.4
    // to 0 without a jump.
    m_animation->stop();
    m_animation->setStartValue(m_fade);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
}

QSize ChatQuestionOptionRow::sizeHint() const
{
    // The vertical size policy is Fixed, so this is the row's real height: a font 20 high asks for
    // 36, and minTapSize wins when it is larger. The 64 beside the text covers the 60 that
    // paintEvent() keeps free, so at its hinted width a row isn't elided.
    const int height = std::max(design::metrics::minTapSize, fontMetrics().height() + 16);
    return {fontMetrics().horizontalAdvance(text()) + 64, height};
}

void ChatQuestionOptionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor border = blend(chat::palette::color(chat::palette::quietBorder),
                                design::color(design::Role::accent), m_fade);
    QColor fill = chat::palette::color(chat::palette::selectedOptionFill);
    // The fade is the fill's whole opacity: nothing shows at 0, and the full colour at 1.
    fill.setAlphaF(m_fade);
    // Half a pixel inwards puts the middle of a one-pixel pen on pixel centres, which keeps the
    // outline sharp and inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, design::metrics::borderWidth));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, design::metrics::controlRadius, design::metrics::controlRadius);

    const int icon = design::metrics::iconSize;
    const QColor iconColor =
        blend(design::color(design::Role::muted), design::color(design::Role::accent), m_fade);
    painter.setFont(design::iconFont(icon));
    painter.setPen(isEnabled() ? iconColor : design::color(design::Role::muted, 0.5));
    const QRect iconRect(12, (height() - icon) / 2, icon, icon);
    // The glyph switches at once with m_selected, while the colours around it follow m_fade.
    painter.drawText(
        iconRect, Qt::AlignCenter,
        design::iconGlyph(m_selected ? u"radio_button_checked" : u"radio_button_unchecked"));
    // Back from the icon font to the row's own, which is also the one fontMetrics() measures for
    // the elision below.
    painter.setFont(font());
    painter.setPen(design::color(design::Role::text, isEnabled() ? 1.0 : 0.5));
    painter.drawText(rect().adjusted(iconRect.right() + 10, 0, -12, 0),
                     Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width() - 60));
}

// --- Prompt ---------------------------------------------------------------------------------------

ChatQuestionPrompt::ChatQuestionPrompt(QWidget *parent) : QFrame(parent)
{
    design::setVariant(this, design::Variant::panel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(chat::metrics::rowPadding, chat::metrics::rowPadding,
                               chat::metrics::rowPadding, chat::metrics::rowPadding);

    // Only the question and its options scroll. The reply field, error and button are laid out
    // below this area, so they stay in view when the prompt reaches its maximum height.
    auto *scroll = new ChatPromptScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *upper = new QWidget(scroll);
    auto *upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QLabel(QStringLiteral("●  Needs your reply"), upper);
    design::applyTextStyle(header, design::TextRole::labelMedium);
    upperLayout->addWidget(header);
    m_questionText = new QLabel(upper);
    m_questionText->setObjectName(QStringLiteral("human-question-text"));
    m_questionText->setWordWrap(true);
    design::applyTextStyle(m_questionText, design::TextRole::bodyLarge);
    upperLayout->addWidget(m_questionText);
    m_optionsBox = new QWidget(upper);
    m_optionsLayout = new QVBoxLayout(m_optionsBox);
    m_optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_optionsLayout->setSpacing(chat::metrics::optionGap);
    upperLayout->addWidget(m_optionsBox);
    // Takes up spare height, so the question and options stay together at the top.
    upperLayout->addStretch(1);
    scroll->setWidget(upper);
    column->addWidget(scroll, 1);

    m_field = new ChatTextField(1, chat::metrics::replyFieldMaxLines, this);
    m_field->setObjectName(QStringLiteral("human-question-custom-reply"));
    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("human-question-error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(design::cssColor(chat::palette::color(chat::palette::failedFile))));
    m_errorLabel->hide();
    m_buttonBox = new QWidget(this);
    auto *buttonLayout = new QHBoxLayout(m_buttonBox);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new design::ProgressIndicator(design::metrics::smallSpinnerSize, m_buttonBox);
    m_spinner->hide();
    buttonLayout->addWidget(m_spinner);
    m_sendButton = new QPushButton(QStringLiteral("Send answer"), m_buttonBox);
    m_sendButton->setObjectName(QStringLiteral("human-question-send"));
    design::setVariant(m_sendButton, design::Variant::filledButton);
    buttonLayout->addWidget(m_sendButton);

    m_lower = new QVBoxLayout;
    m_fieldRow = new QHBoxLayout;
    m_lower->addLayout(m_fieldRow);
    column->addLayout(m_lower);
    placeControls(true);

    // Emptying the field while no option is chosen only refreshes, so an error on show stays until
    // something is typed or chosen.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        // Typing replaces a chosen option and clears an earlier failure.
        if (m_field->toPlainText().isEmpty() && !m_selected)
            return refresh();
        // Any character counts, even a space: the choice goes, and the button stays disabled until
        // the text is no longer blank.
        if (!m_field->toPlainText().isEmpty())
            m_selected.reset();
        m_error.reset();
        refresh();
    });
    connect(m_field, &ChatTextField::submitted, this, [this] {
        if (canSend())
            home_tasks::detach(send(), "sending the answer to a question");
    });
    connect(m_sendButton, &QPushButton::clicked, this,
            [this] { home_tasks::detach(send(), "sending the answer to a question"); });
}

ChatQuestionPrompt::~ChatQuestionPrompt()
{
    // A send() may still be waiting. The new number makes it stale even if it resumes while the
    // base destructors are yet to run.
    ++m_generation;
}

void ChatQuestionPrompt::setInputs(ChatQuestionPromptInputs inputs)
{
    // Compared before the move below overwrites the old inputs. The same question handed over
    // again keeps its typed text, its choice and its sending or sent state.
    const bool another = inputs.question.id != m_inputs.question.id ||
                         inputs.question.runId != m_inputs.question.runId;
    const bool optionsChanged = inputs.question.options != m_inputs.question.options;
    m_inputs = std::move(inputs);
    setObjectName(QStringLiteral("human-question-panel-") + m_inputs.question.id);
    if (another)
        reset();
    if (another || optionsChanged)
        rebuildOptions();
    m_questionText->setText(m_inputs.question.question);
    m_scroll->updateGeometry();
    m_field->setPlaceholderText(m_inputs.question.options.isEmpty()
                                    ? QStringLiteral("Write your reply…")
                                    : QStringLiteral("Or write a reply…"));
    if (screen()) {
        const int share = int(screen()->geometry().height() * chat::metrics::promptScreenShare);
        // A small screen's share is raised to promptMinHeight and a tall one's cut to
        // promptMaxHeight. It is worked out on each hand-over, so a move to another screen counts
        // from the next one.
        setMaximumHeight(
            std::clamp(share, chat::metrics::promptMinHeight, chat::metrics::promptMaxHeight));
    }
    refresh();
}

void ChatQuestionPrompt::reset()
{
    // Makes a send() still waiting for the previous question drop its result instead of marking
    // this one as sent or failed.
    ++m_generation;
    m_selected.reset();
    m_sending = false;
    m_sent = false;
    m_error.reset();
    // Blocked so that clearing doesn't run the textChanged handler halfway through; setInputs()
    // refreshes once at its end.
    m_field->blockSignals(true);
    m_field->clear();
    m_field->blockSignals(false);
}

void ChatQuestionPrompt::rebuildOptions()
{
    // Deleting a row also takes it out of the layout. m_selected is left alone, so after a change
    // of options alone refresh() marks the row with the same text again.
    qDeleteAll(m_options);
    m_options.clear();
    for (qsizetype i = 0; i < m_inputs.question.options.size(); ++i) {
        const QString option = m_inputs.question.options[i];
        auto *row = new ChatQuestionOptionRow(option, m_optionsBox);
        row->setObjectName(
            QStringLiteral("question-option-%1-%2").arg(m_inputs.question.id).arg(i));
        // The option is captured by value, so the handler doesn't depend on m_inputs, which a
        // later setInputs() replaces.
        connect(row, &QAbstractButton::clicked, this, [this, option] {
            if (m_sending || m_sent)
                return;
            m_selected = option;
            m_error.reset();
            m_field->blockSignals(true);
            m_field->clear();
            m_field->blockSignals(false);
            refresh();
        });
        m_optionsLayout->addWidget(row);
        m_options.append(row);
    }
    m_optionsBox->setVisible(!m_options.isEmpty());
}

// At most one source is filled: typing drops the choice, and choosing clears the field.
QString ChatQuestionPrompt::answer() const
{
    return m_selected ? *m_selected : m_field->toPlainText();
}

bool ChatQuestionPrompt::canSend() const
{
    return !m_sending && !m_sent && !text::isBlank(answer());
}

void ChatQuestionPrompt::refresh()
{
    const bool enabled = !m_sending && !m_sent;
    m_field->setEnabled(enabled);
    for (ChatQuestionOptionRow *row : m_options) {
        row->setEnabled(enabled);
        // Rows are matched by text, not by position, so options with equal text are marked
        // together.
        row->setSelected(m_selected && row->text() == *m_selected);
    }
    m_sendButton->setEnabled(canSend());
    m_sendButton->setText(m_sending ? QStringLiteral("Sending…")
                          : m_sent  ? QStringLiteral("Answer sent")
                                    : QStringLiteral("Send answer"));
    m_spinner->setVisible(m_sending);
    // Read before the label changes, so an error is announced once as it appears and not on later
    // refreshes. send() hides the old error first, so a second failure is announced again.
    // isVisibleTo() ignores whether the prompt itself is hidden.
    const bool appearing = m_error && !m_errorLabel->isVisibleTo(this);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    if (appearing) {
        QAccessibleEvent announce(m_errorLabel, QAccessible::Alert);
        QAccessible::updateAccessibility(&announce);
    }
}

void ChatQuestionPrompt::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    placeControls(event->size().width() >= chat::metrics::promptWideWidth);
    // The question wraps at the new width, so the upper part's height follows it.
    if (event->size().width() != event->oldSize().width())
        m_scroll->updateGeometry();
}

void ChatQuestionPrompt::placeControls(bool wide)
{
    // m_wide starts as true, so the constructor's call would stop here on the first test alone.
    // The count lets it through: m_lower then holds just the field row, and 2 or 4 items once the
    // controls are placed.
    if (wide == m_wide && m_lower->count() > 1)
        return;
    m_wide = wide;
    // removeWidget() does nothing in a layout that doesn't hold the widget, so both are cleared
    // without asking which arrangement was in use. The widgets keep their parent, text and state.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_field, m_errorLabel, m_buttonBox}) {
        m_fieldRow->removeWidget(widget);
        m_lower->removeWidget(widget);
    }
    // The row stays first in the lower part; it is empty while the controls are stacked.
    if (wide) {
        m_fieldRow->addWidget(m_field, 1);
        m_fieldRow->addWidget(m_buttonBox, 0, Qt::AlignBottom);
        m_lower->addWidget(m_errorLabel);
    } else {
        m_lower->addWidget(m_field);
        m_lower->addWidget(m_errorLabel);
        m_lower->addWidget(m_buttonBox, 0, Qt::AlignRight);
    }
}

QCoro::Task<> ChatQuestionPrompt::send()
{
    if (!canSend() || !m_inputs.onSend)
        co_return;
    // Taken before the wait and compared after it: if this send is 5 and another question makes it
    // 6, the result is dropped.
    const int generation = ++m_generation;
    QPointer<ChatQuestionPrompt> self(this);
    const QString answerText = text::trimmed(answer());
    // A copy, because setInputs() may replace m_inputs during the wait, and a coroutine lambda
    // needs its captures alive until it finishes.
    const auto onSend = m_inputs.onSend;
    // Set before onSend runs, so a second Enter or click in the meantime ends at canSend().
    m_sending = true;
    m_error.reset();
    refresh();
    std::exception_ptr failure;
    try {
        QCoro::Task<> sending = onSend(answerText);
        co_await std::move(sending);
    } catch (...) {
        // Kept for later, so success and failure pass the same check that the prompt still exists
        // and still shows this question.
        failure = std::current_exception();
    }
    // self is tested first, since m_generation can't be read once the prompt is gone. A stale send
    // changes nothing here; reset() has already cleared m_sending.
    if (!self || m_generation != generation)
        co_return;
    m_sending = false;
    // After a failure the choice or text is still there, so the same answer can be sent again.
    // After success m_sent blocks sending until another question arrives.
    if (failure)
        m_error = home_tasks::failureMessage(failure, kSendFailed);
    else
        m_sent = true;
    refresh();
}

} // namespace orvo
