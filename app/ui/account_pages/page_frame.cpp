#include "ui/account_pages/page_frame.h"

#include "core/errors.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"

#include <QCoro/QCoroSignal>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo::account_pages {

QString failureSentence(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QString::fromUtf8("Unknown error");
    }
}

QLineEdit *secretInput(const QString &key, const QString &label, QWidget *parent)
{
    auto *input = new QLineEdit(parent);
    input->setObjectName(key);
    input->setPlaceholderText(label);
    input->setAccessibleName(label);
    input->setEchoMode(QLineEdit::Password);
    input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                               Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    input->setContextMenuPolicy(Qt::NoContextMenu);
    return input;
}

void releaseSecret(QLineEdit *input)
{
    // setText drops the undo and redo history with the text.
    if (input)
        input->setText(QString());
}

QPushButton *pageButton(const QString &text, const QString &key, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setAccessibleName(text);
    design::setVariant(button, filled ? design::Variant::filledButton
                                      : design::Variant::outlinedButton);
    return button;
}

QPushButton *iconButton(const QString &icon, const QString &tooltip, const QString &key,
                        QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setToolTip(design::plainToolTip(tooltip));
    button->setAccessibleName(tooltip);
    button->setIcon(design::icon(icon, design::color(design::Role::text), design::metrics::iconSize));
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

QLabel *line(const QString &text, const QString &key, QWidget *parent, bool selectable)
{
    QLabel *label = design::textLabel(text, design::TextRole::bodyMedium, parent);
    if (!key.isEmpty())
        label->setObjectName(key);
    label->setAccessibleName(text);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QWidget *card(QWidget *parent, QVBoxLayout **column, const QString &key)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    box->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(box, design::Variant::card);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);
    *column = layout;
    return box;
}

RebuiltPage::RebuiltPage(int maxWidth, QWidget *parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_maxWidth(maxWidth)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll);
}

void RebuiltPage::scheduleRender()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        m_queued = false;
        renderNow();
    });
}

void RebuiltPage::renderNow()
{
    ++m_renders;
    QWidget *focused = QApplication::focusWidget();
    const QString focusKey = focused && isAncestorOf(focused) ? focused->objectName() : QString();
    const int scrolled = m_scroll->verticalScrollBar()->value();

    auto *holder = new QWidget;
    auto *centring = new QHBoxLayout(holder);
    centring->setContentsMargins(24, 20, 24, 24);
    auto *body = new QWidget(holder);
    body->setMaximumWidth(m_maxWidth);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    centring->addStretch(1);
    centring->addWidget(body, 100);
    centring->addStretch(1);
    build(column, body);
    column->addStretch(1);

    // The old body goes after the new one is in, so the focus can move across.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(holder);
    if (!focusKey.isEmpty())
        if (auto *again = holder->findChild<QWidget *>(focusKey); again && again->isEnabled())
            again->setFocus();
    m_scroll->verticalScrollBar()->setValue(scrolled);
    if (old)
        old->deleteLater();
}

QCoro::Task<> RebuiltPage::runChange(std::function<QCoro::Task<>()> work)
{
    if (m_busy || !current())
        co_return;
    const QPointer<RebuiltPage> self(this);
    m_busy = true;
    m_error.reset();
    m_notice.reset();
    scheduleRender();
    try {
        QCoro::Task<> running = work();
        co_await std::move(running);
    } catch (...) {
        if (self && self->current())
            self->m_error = failureSentence(std::current_exception());
    }
    if (!self)
        co_return;
    self->m_busy = false;
    self->changeEnded();
}

QCoro::Task<std::optional<bool>> TrackedDialogs::open(QDialog *dialog, QWidget *content)
{
    if (!m_isCurrent || !m_isCurrent()) {
        delete dialog;
        co_return std::nullopt;
    }
    const QPointer<QDialog> kept(dialog);
    m_open.append({kept, content});
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // The tracker may be gone with its page; only the dialog is touched then.
    std::optional<bool> answer;
    if (result == QDialog::Accepted)
        answer = true;
    else if (result == kAnsweredNo)
        answer = false;
    if (kept)
        kept->deleteLater();
    co_return answer;
}

void TrackedDialogs::refresh()
{
    const bool current = m_isCurrent && m_isCurrent();
    for (const Entry &entry : std::as_const(m_open))
        if (entry.content)
            entry.content->setVisible(current);
}

void TrackedDialogs::closeAll()
{
    QList<QPointer<QDialog>> copied;
    for (const Entry &entry : std::as_const(m_open))
        copied.append(entry.dialog);
    m_open.clear();
    for (const QPointer<QDialog> &dialog : std::as_const(copied)) {
        if (!dialog)
            continue;
        // Hidden at once so nothing more can be pressed; ended after the current event.
        dialog->hide();
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog)
                dialog->done(QDialog::Rejected);
        });
    }
}

bool TrackedDialogs::empty() const
{
    return openDialogs().isEmpty();
}

QList<QDialog *> TrackedDialogs::openDialogs() const
{
    QList<QDialog *> dialogs;
    for (const Entry &entry : m_open)
        if (entry.dialog && entry.dialog->isVisible())
            dialogs.append(entry.dialog);
    return dialogs;
}

QDialog *pageDialog(QWidget *page, const QString &key, const QString &title, const QString &text,
                    int width, QWidget **content, QVBoxLayout **column, QBoxLayout **buttons)
{
    auto *dialog = new QDialog(page ? page->window() : nullptr);
    dialog->setObjectName(key);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    dialog->setFixedWidth(width);
    design::setVariant(dialog, design::Variant::dialog);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget(dialog);
    outer->addWidget(inner);
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(design::textLabel(title, design::TextRole::dialogTitle, inner));
    if (!text.isEmpty())
        layout->addWidget(design::textLabel(text, design::TextRole::dialogText, inner));
    auto *more = new QVBoxLayout;
    more->setSpacing(10);
    layout->addLayout(more);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    layout->addLayout(row);
    *content = inner;
    *column = more;
    *buttons = row;
    return dialog;
}

QPushButton *answerButtons(QDialog *dialog, QBoxLayout *buttons, QWidget *content,
                           const QString &cancelKey, const QString &confirmLabel,
                           const QString &confirmKey, bool acceptOnPress)
{
    QPushButton *cancel = pageButton(QString::fromUtf8("Cancel"), cancelKey, false, content);
    QPushButton *confirm = pageButton(confirmLabel, confirmKey, true, content);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    confirm->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(kAnsweredNo); });
    if (acceptOnPress)
        QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return confirm;
}

} // namespace orvo::account_pages
