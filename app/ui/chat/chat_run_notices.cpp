/*
 * Builds two notice frames whose owner pushes a fresh inputs struct into them through setInputs.
 * Each frame stores the struct and derives its text, icons and button state from it. Button clicks
 * read the stored inputs at that moment, so one connection made in the constructor serves whatever
 * inputs come later. The run notice adds a longer path: a click starts the confirmClose coroutine,
 * which asks in a dialog, then awaits the owner's onClose while showClosing swaps the button's
 * label for a spinner. Its button also moves between two layouts as the frame's width changes.
 */
#include "ui/chat/chat_run_notices.h"

#include "ui/chat/chat_metrics.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QCoro/QCoroSignal>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace orvo {

namespace {

QLabel *iconLabel(const QString &name, QWidget *parent)
{
    // The pixmap is rendered at the same size the label is fixed to, so the icon is neither scaled
    // nor able to stretch the row.
    auto *label = new QLabel(parent);
    const int size = design::metrics::iconSize;
    label->setPixmap(design::icon(name, design::color(design::Role::accent), size).pixmap(size));
    label->setFixedSize(size, size);
    return label;
}

QString noticeSheet(std::uint32_t fill, std::uint32_t border)
{
    // The selector names the frame by its object name, so the border and fill stay off the labels
    // and buttons inside it. It matches only while the constructor's setObjectName uses this same
    // name. Each arg() fills the lowest marker still left, so the four calls must keep the order
    // fill, border width, border colour, radius.
    return QStringLiteral("QFrame#chat-run-notice { background-color: %1; border: %2px solid %3; "
                          "border-radius: %4px; }")
        .arg(design::cssColor(chat::palette::color(fill)))
        .arg(design::metrics::borderWidth)
        .arg(design::cssColor(chat::palette::color(border)))
        .arg(design::metrics::controlRadius);
}

} // namespace

// --- Agent-run notice -----------------------------------------------------------------------------

ChatAgentRunNotice::ChatAgentRunNotice(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("chat-agent-run-notice"));
    design::setVariant(this, design::Variant::panel);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(chat::metrics::rowPadding, chat::metrics::rowPadding / 2,
                            chat::metrics::rowPadding, chat::metrics::rowPadding / 2);
    row->addWidget(iconLabel(QStringLiteral("dns"), this));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("chat-agent-run-notice-text"));
    m_text->setWordWrap(true);
    design::applyTextStyle(m_text, design::TextRole::bodyMedium);
    row->addWidget(m_text, 1);
    m_spinner = new design::ProgressIndicator(design::metrics::smallSpinnerSize, this);
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("chat-agent-run-notice-button"));
    design::setVariant(m_button, design::Variant::textButton);
    row->addWidget(m_button);
    // The callback is picked when the button is pressed, not when it is connected, so it follows
    // the configured flag that also chose the button's current label. An empty callback makes the
    // press do nothing.
    connect(m_button, &QPushButton::clicked, this, [this] {
        const auto &action =
            m_inputs.configured ? m_inputs.onCheckServer : m_inputs.onOpenServerSettings;
        if (action)
            action();
    });
}

void ChatAgentRunNotice::setInputs(ChatAgentRunNoticeInputs inputs)
{
    // The struct is stored first because the lines below read the stored copy. Every call rewrites
    // all parts, so no state of an earlier call survives. While a check runs, the button is
    // disabled, which keeps a second check from being started from here.
    m_inputs = std::move(inputs);
    m_text->setText(m_inputs.configured
                        ? QStringLiteral("This Orvo server does not support agent runs yet.")
                        : QStringLiteral("Connect to an Orvo server to send messages."));
    m_button->setText(m_inputs.configured ? QStringLiteral("Check server")
                                          : QStringLiteral("Server settings"));
    m_button->setEnabled(!m_inputs.checking);
    m_spinner->setVisible(m_inputs.checking);
}

// --- Run notice -----------------------------------------------------------------------------------

ChatRunNotice::ChatRunNotice(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("chat-run-notice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(chat::metrics::rowPadding, chat::metrics::rowPadding / 2,
                               chat::metrics::rowPadding, chat::metrics::rowPadding / 2);
    // Both rows exist for the frame's whole life and only the button box changes between them. The
    // stretch is the lower row's first item, so a box added after it is pushed to the right edge.
    m_row = new QHBoxLayout;
    m_below = new QHBoxLayout;
    m_below->addStretch(1);
    column->addLayout(m_row);
    column->addLayout(m_below);

    m_icon = new QLabel(this);
    m_icon->setFixedSize(design::metrics::iconSize, design::metrics::iconSize);
    m_row->addWidget(m_icon, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("chat-run-notice-text"));
    m_text->setWordWrap(true);
    design::applyTextStyle(m_text, design::TextRole::bodyMedium);
    m_row->addWidget(m_text, 1);

    // Spinner and button share one box, so placeButton can move them as a unit and setInputs can
    // hide both with one call.
    m_buttonBox = new QWidget(this);
    auto *box = new QHBoxLayout(m_buttonBox);
    box->setContentsMargins(0, 0, 0, 0);
    m_spinner = new design::ProgressIndicator(design::metrics::smallSpinnerSize, m_buttonBox);
    m_spinner->hide();
    box->addWidget(m_spinner);
    m_button = new QPushButton(QStringLiteral("Close without retrying"), m_buttonBox);
    m_button->setObjectName(QStringLiteral("chat-run-notice-close"));
    design::setVariant(m_button, design::Variant::textButton);
    box->addWidget(m_button);
    m_row->addWidget(m_buttonBox);
    connect(m_button, &QPushButton::clicked, this, [this] {
        home_tasks::detach(confirmClose(), "closing a run with an unknown outcome");
    });
}

void ChatRunNotice::setInputs(ChatRunNoticeInputs inputs)
{
    // The panel hands the notice over on every build; restyling it each time is the costly part.
    const bool looksSame = m_shown && inputs.notice == m_inputs.notice &&
                           inputs.review == m_inputs.review && inputs.runId == m_inputs.runId;
    // The inputs are stored even when nothing visible changed, so the next click uses the newest
    // onClose.
    m_inputs = std::move(inputs);
    if (looksSame)
        return;
    m_shown = true;
    m_text->setText(m_inputs.notice);
    const int size = design::metrics::iconSize;
    m_icon->setPixmap(design::icon(m_inputs.review ? QStringLiteral("warning_amber")
                                                   : QStringLiteral("info_outline"),
                                   design::color(design::Role::accent), size)
                          .pixmap(size));
    setStyleSheet(m_inputs.review
                      ? noticeSheet(chat::palette::warningFill, chat::palette::warningBorder)
                      : noticeSheet(chat::palette::infoFill, chat::palette::infoBorder));
    // The button needs both a run to review and its id, the same two conditions confirmClose tests
    // again before it asks.
    m_buttonBox->setVisible(m_inputs.review && m_inputs.runId.has_value());
    placeButton(width() >= chat::metrics::runNoticeWideWidth);
}

void ChatRunNotice::resizeEvent(QResizeEvent *event)
{
    // The first layout and each later resize come through here, so a placement that setInputs made
    // from an early width is corrected once the real width is known.
    QFrame::resizeEvent(event);
    placeButton(event->size().width() >= chat::metrics::runNoticeWideWidth);
}

void ChatRunNotice::placeButton(bool wide)
{
    // m_wide starts true and the constructor puts the box in the upper row, so a first wide call
    // has nothing to do. With the limit at 520, going from 600 to 560 returns here, while going on
    // to 519 moves the box down.
    if (wide == m_wide && m_buttonBox->parentWidget())
        return;
    m_wide = wide;
    // Removing a widget from a layout that does not hold it has no effect, so both rows can be
    // cleared without asking which one has the box.
    m_row->removeWidget(m_buttonBox);
    m_below->removeWidget(m_buttonBox);
    if (wide)
        m_row->addWidget(m_buttonBox);
    else
        m_below->addWidget(m_buttonBox);
}

void ChatRunNotice::showClosing(bool closing)
{
    // The flag makes confirmClose return at once while a close is under way, and the disabled
    // button shows the same to the user. Calling this with false restores the label, so every path
    // that set it must come back here while the notice still exists.
    m_closing = closing;
    m_button->setEnabled(!closing);
    m_button->setText(closing ? QString() : QStringLiteral("Close without retrying"));
    m_spinner->setVisible(closing);
}

// Asks for confirmation, then runs the owner's close request and shows its progress. The notice
// can be destroyed during either wait, so members are touched only after checking the self
// pointer.
QCoro::Task<> ChatRunNotice::confirmClose()
{
    if (m_closing || !m_inputs.review || !m_inputs.runId)
        co_return;
    QPointer<ChatRunNotice> self(this);
    // The run id and the callback are copied before the first wait because setInputs may replace
    // m_inputs while the dialog is open. The answer then still applies to the run the question was
    // about.
    const QString runId = *m_inputs.runId;
    const auto onClose = m_inputs.onClose;

    // The dialog's parent is the window, not the notice, so it can outlive a notice that is
    // removed under it. It deletes itself on closing, hence the guarded pointers to it and its
    // button.
    QPointer<QMessageBox> dialog = new QMessageBox(window());
    dialog->setObjectName(QStringLiteral("chat-close-run-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Close task with unknown outcome?"));
    dialog->setText(QStringLiteral("Close task with unknown outcome?"));
    dialog->setInformativeText(QStringLiteral(
        "The interrupted action may have happened. Orvo will not retry it or mark it successful or "
        "failed. Closing acknowledges the unknown outcome and lets this teammate accept a new "
        "task."));
    QPushButton *keep =
        dialog->addButton(QStringLiteral("Keep reviewing"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("chat-close-run-keep"));
    QPushButton *close =
        dialog->addButton(QStringLiteral("Acknowledge and close"), QMessageBox::AcceptRole);
    close->setObjectName(QStringLiteral("chat-close-run-confirm"));
    dialog->setEscapeButton(keep);
    // open() shows the dialog modal to its window and returns at once; the answer arrives through
    // the signal awaited below.
    dialog->open();
    QPointer<QPushButton> confirm(close);
    QPointer<QMessageBox> watched = dialog;
    QAbstractButton *clicked = co_await qCoro(watched.data(), &QMessageBox::buttonClicked);
    // Only the confirming button counts as yes. Escape is tied to the other button and so ends
    // without closing the run.
    const bool yes = clicked && clicked == confirm.data();
    if (!yes || !self || !onClose)
        co_return;

    showClosing(true);
    // The exception is kept rather than left to escape at once, so that the button is restored
    // before the failure travels on. It is rethrown even if the notice has gone, so the caller of
    // the task still learns of it.
    std::exception_ptr failure;
    try {
        QCoro::Task<> closing = onClose(runId);
        co_await std::move(closing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        showClosing(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvo
