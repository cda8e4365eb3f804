/*
 * Draws a settings page that counts an account's saved drafts and pending sends, and runs the
 * confirmed action that deletes them and signs out. Showing the page starts a render, which calls
 * build() to add keyed parts; a part whose signature is unchanged keeps its widget. A click on the
 * button starts the coroutine clear(), which waits for the dialog's answer and then for the
 * action. It reports progress by setting m_clearing and m_error and scheduling another render, so
 * build() turns that state into widgets. The account guard is asked before drawing, before the
 * dialog opens and again after each wait.
 */
#include "ui/account_pages/local_data_page.h"

#include "core/json.h"
#include "services/store/chat_recovery_store.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/home/home_tasks.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

LocalDataPage::LocalDataPage(LocalDataPageInputs inputs, QWidget *parent)
    : KeptPage(900, parent), m_inputs(std::move(inputs)),
      m_dialogs([this] { return current(); })
{
    setObjectName(QString::fromUtf8("local-data-page"));
    // Drawn when first shown, at its column's width (see AccountUsagePage).
}

// An empty guard counts as not current: the page then draws nothing and clear() returns at once.
bool LocalDataPage::current() const
{
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

void LocalDataPage::showEvent(QShowEvent *event)
{
    KeptPage::showEvent(event);
    // Fresh counts every time the section comes into view: at once the first time, in the turn
    // that places the page, later after the current event.
    if (renders() == 0)
        renderNow();
    else
        scheduleRender();
}

QCoro::Task<> LocalDataPage::clear()
{
    if (m_clearing || !current())
        co_return;
    // The dialog belongs to the page's window, not to the page, so the page can be destroyed while
    // this coroutine waits. After each wait, members are reached through this pointer once it has
    // been tested.
    const QPointer<LocalDataPage> self(this);
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(
        this, QString::fromUtf8("local-data-clear-dialog"), QString::fromUtf8("Clear drafts and sign out?"),
        QString::fromUtf8("This permanently removes this account’s saved drafts, pending sends and "
                       "their local attachment copies from this device. You will be signed out to "
                       "close open composers. Server conversations, files and other devices are "
                       "unchanged."),
        460, &content, &column, &buttons);
    account_pages::answerButtons(dialog, buttons, content,
                                 QString::fromUtf8("local-data-clear-cancel"),
                                 QString::fromUtf8("Clear and sign out"),
                                 QString::fromUtf8("local-data-clear-confirm"));
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    const std::optional<bool> answer = co_await std::move(asking);
    // No answer (dialog dismissed, or the guard failed before it opened) counts the same as
    // Cancel. The account may also have changed while the dialog was up, so the guard is asked
    // again.
    if (!self || !answer.value_or(false) || !self->current())
        co_return;
    self->m_clearing = true;
    self->m_error.reset();
    self->scheduleRender();
    try {
        // Copied into the coroutine's frame, so the callable outlives the page and its inputs if
        // signing out destroys them during the wait. An empty action is skipped.
        if (const auto action = self->m_inputs.clearDraftsAndSignOut) {
            QCoro::Task<> clearing = action();
            co_await std::move(clearing);
        }
    } catch (...) {
        if (self && self->current())
            self->m_error = account_pages::failureSentence(std::current_exception());
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so a failed attempt leaves the button usable for
    // another try.
    self->m_clearing = false;
    self->scheduleRender();
}

void LocalDataPage::build(account_pages::PageParts &parts)
{
    // Adding no parts makes the end of the pass remove those already drawn, so the page goes blank
    // once the account is no longer current.
    if (!current())
        return;
    parts.add(QString::fromUtf8("heading"), {}, [](QVBoxLayout *column, QWidget *body) {
        column->addWidget(design::textLabel(QString::fromUtf8("Local data"),
                                            design::TextRole::headlineLarge, body));
        column->addWidget(design::textLabel(QString::fromUtf8("Saved on this device"),
                                            design::TextRole::titleMedium, body));
        column->addWidget(account_pages::line(
            QString::fromUtf8("Drafts and pending sends are kept in this account’s private app "
                              "storage, including copies of attached files. Orvo never "
                              "automatically resends a restored message."),
            {}, body));
    });
    const std::shared_ptr<ChatRecoveryStore> store = m_inputs.recoveryStore;
    // The text doubles as the part's signature: going from 3 drafts to 2 changes it and remakes
    // the label, while equal counts keep the widget.
    const QString counts =
        store ? QString::number(store->draftCount()) + QString::fromUtf8(" saved drafts · ") +
                    QString::number(store->pending().size()) + QString::fromUtf8(" pending sends")
              : QString::fromUtf8("Saved drafts could not be opened. Reopen Orvo and try again.");
    parts.add(QString::fromUtf8("counts"), counts, [&](QVBoxLayout *column, QWidget *body) {
        column->addWidget(account_pages::line(counts, QString::fromUtf8("local-data-counts"), body));
    });
    const bool usable = !m_clearing && store;
    // The flags give "0","1" when idle with a store, "1","0" while clearing and "0","0" without a
    // store. Label and enabled state are set when the button is made, so a change in either must
    // change the signature.
    parts.add(QString::fromUtf8("clear"),
              account_pages::signature({QString::number(m_clearing), QString::number(usable)}),
              [&](QVBoxLayout *column, QWidget *body) {
                  auto *row = new QHBoxLayout;
                  QPushButton *button = account_pages::pageButton(
                      m_clearing ? QString::fromUtf8("Clearing…")
                                 : QString::fromUtf8("Clear drafts and sign out"),
                      QString::fromUtf8("local-data-clear"), false, body);
                  button->setIcon(design::icon(u"delete", design::color(design::Role::text),
                                               design::metrics::iconSize));
                  button->setEnabled(usable);
                  row->addWidget(button);
                  row->addStretch(1);
                  column->addLayout(row);
                  connect(button, &QPushButton::clicked, this,
                          [this] { home_tasks::detach(clear(), "clearing the local drafts"); });
              });
    // Left out once clear() resets the error, which removes the earlier message on the next
    // finished pass.
    if (m_error)
        parts.add(QString::fromUtf8("error"), *m_error, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(
                account_pages::line(*m_error, QString::fromUtf8("local-data-error"), body));
        });
    parts.add(QString::fromUtf8("footer"), {}, [](QVBoxLayout *column, QWidget *body) {
        column->addWidget(account_pages::line(
            QString::fromUtf8("For server files, use Storage. To remove a bot and its server "
                              "data, open that bot’s settings. Signing out alone keeps saved "
                              "drafts for your next sign-in."),
            {}, body));
    });
}

} // namespace orvo
