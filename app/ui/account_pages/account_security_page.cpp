/*
 * Shows an account's sign-ins and recovery code count, and carries out sign-outs, password changes
 * and the making of new codes. load() fetches the overview when the page is shown, on refresh and
 * after changes, and build() and sessionFaces() draw from what it stored. A change first asks in a
 * dialog, then runs a work coroutine through runChange, which ends in finishRevocation or
 * showCodes. The page may be destroyed or stop being current during an await, so code that goes on
 * with it afterwards holds a QPointer and asks current() again.
 */
#include "ui/account_pages/account_security_page.h"

#include "services/store/app_store.h"
#include "ui/design/text_label.h"
#include "ui/home/home_tasks.h"

#include <QClipboard>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The minimum of 8 also stands in password()'s check and in the new password field's hint, so the
// three have to change together.
const QString kSecurityPasswordRule = QString::fromUtf8(
    "Enter your current password and matching new passwords of at least 8 characters.");
constexpr int kSecurityPasswordDialogWidth = 420;
constexpr int kSecurityCodesDialogWidth = 430;
constexpr int kSecurityCodesPointSize = 13;

// An empty task for the finish and show callbacks once the page is gone. They are plain lambdas
// that must return some task, not coroutines that could simply end.
QCoro::Task<> securityNothing()
{
    co_return;
}

QString securityKindLabel(AccountSessionKind kind)
{
    // The api kind leaves the switch and shares the final label with any value the cases do not
    // name.
    switch (kind) {
    case AccountSessionKind::admin:
        return QString::fromUtf8("Administration");
    case AccountSessionKind::dashboard:
        return QString::fromUtf8("Web dashboard");
    case AccountSessionKind::api:
        break;
    }
    return QString::fromUtf8("App");
}

} // namespace

QString AccountSecurityPage::sessionDate(const Instant &moment)
{
    // Fixed to English like the page's other texts, whatever the system's language, and built only
    // once.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    // A Monday, the 2nd of March, reads "Mon, Mar 2": the day has no leading zero and the year is
    // left out.
    const QDate day = account_pages::localDate(moment);
    // "ddd, MMM d" from its parts: a hundred rows are dated without parsing a format for each.
    return english.dayName(day.dayOfWeek(), QLocale::ShortFormat) + QString::fromUtf8(", ") +
           english.monthName(day.month(), QLocale::ShortFormat) + QLatin1Char(' ') +
           QString::number(day.day());
}

AccountSecurityPage::AccountSecurityPage(AccountSecurityPageInputs inputs, QWidget *parent)
    : KeptPage(850, parent), m_inputs(std::move(inputs)),
      m_dialogs([this] { return current(); })
{
    setObjectName(QString::fromUtf8("account-security-page"));
    // The store is optional. Without it, a page that stops being current keeps its data until
    // something else calls changed().
    if (m_inputs.store)
        connect(m_inputs.store.get(), &AppStore::changed, this, [this] { changed(); });
    // Drawn when first shown, at its column's width (see AccountUsagePage).
}

AccountSecurityPage::~AccountSecurityPage()
{
    // Open dialogs are closed while the page's members still exist, since m_dialogs holds a
    // callback that reads them.
    m_dialogs.closeAll();
}

bool AccountSecurityPage::current() const
{
    // An unset callback counts as not current: such a page draws no parts, loads nothing and
    // refuses changes.
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

void AccountSecurityPage::showEvent(QShowEvent *event)
{
    KeptPage::showEvent(event);
    // The constructor draws nothing, so the first show has to; later shows keep what was already
    // drawn.
    if (renders() == 0)
        renderNow();
    // Coming into view is becoming active: load after the frame.
    QTimer::singleShot(0, this, [this] {
        // The timer fires only after control is back in the event loop. By then the page may be
        // hidden or no longer current, so both are asked again.
        if (current() && isVisible())
            home_tasks::detach(load(), "loading the account security overview");
    });
}

void AccountSecurityPage::changed()
{
    m_dialogs.refresh();
    if (!current()) {
        // What was loaded or announced goes as soon as the page stops being current, so none of it
        // can reappear when the page is current again.
        m_overview.reset();
        m_error.reset();
        m_notice.reset();
        m_dialogs.closeAll();
    }
    scheduleRender();
}

// Fetches the overview and stores either it or a failure sentence. The result of a load that
// outlived the page, or the page's being current, is dropped.
QCoro::Task<> AccountSecurityPage::load()
{
    // One load runs at a time. A second call returns at once and does not wait for the first one's
    // result.
    if (!current() || m_loading)
        co_return;
    const QPointer<AccountSecurityPage> self(this);
    m_loading = true;
    scheduleRender();
    // A shared pointer of this coroutine's own keeps the client alive through the await even if
    // the page goes.
    const std::shared_ptr<AccountSecurityClient> client = m_inputs.client;
    try {
        QCoro::Task<SecurityOverview> loading = client->load();
        SecurityOverview overview = co_await std::move(loading);
        if (self && self->current()) {
            self->m_overview = std::move(overview);
            self->m_error.reset();
        }
    } catch (...) {
        // Only the sentence is set here. An overview from an earlier load stays on screen beside
        // it.
        if (self && self->current())
            self->m_error = account_pages::failureSentence(std::current_exception());
    }
    if (!self)
        co_return;
    // Reset after success and failure alike, and also when the page is no longer current;
    // otherwise each later load would be refused. changed() then redraws, or clears the page's
    // data if it is not current.
    self->m_loading = false;
    self->changed();
}

// Asks before a sign-out and completes with the answer. It reads no member after the await, so it
// needs no guard of its own; the caller checks the page.
QCoro::Task<bool> AccountSecurityPage::confirm(QString title)
{
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(
        this, QString::fromUtf8("security-confirm-dialog"), title,
        QString::fromUtf8("This ends the selected sign-in and its calls and computer-control "
                       "access. Your bots keep working."),
        420, &content, &column, &buttons);
    account_pages::answerButtons(dialog, buttons, content,
                                 QString::fromUtf8("security-confirm-cancel"),
                                 QString::fromUtf8("Sign out"),
                                 QString::fromUtf8("security-confirm-ok"));
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    const std::optional<bool> answer = co_await std::move(asking);
    // A dialog that ends without an answer counts as a refusal.
    co_return answer.value_or(false);
}

namespace {

// The arguments are taken by value because a coroutine keeps such parameters in its own frame,
// where they last through the awaits. With references, the caller's objects could be gone by the
// time it resumes.
QCoro::Task<> securityRevokeWork(QPointer<AccountSecurityPage> page,
                                 std::shared_ptr<AccountSecurityClient> client,
                                 std::optional<QString> sessionId,
                                 std::function<QCoro::Task<>(SessionRevocation)> finish)
{
    // An id ends that one session; no id ends the others.
    QCoro::Task<SessionRevocation> revoking =
        sessionId ? client->revokeSession(*sessionId) : client->revokeOthers();
    const SessionRevocation revocation = co_await std::move(revoking);
    // The revocation is already done at this point. With the page gone, only the follow-up on
    // screen is skipped.
    if (!page)
        co_return;
    QCoro::Task<> finishing = finish(revocation);
    co_await std::move(finishing);
}

// Holds no page pointer: finish carries its own and returns an empty task once the page is gone.
QCoro::Task<> securityPasswordWork(std::shared_ptr<AccountSecurityClient> client,
                                   QString currentPassword, QString newPassword,
                                   std::function<QCoro::Task<>(SessionRevocation)> finish)
{
    QCoro::Task<SessionRevocation> changing = client->changePassword(currentPassword, newPassword);
    const SessionRevocation revocation = co_await std::move(changing);
    QCoro::Task<> finishing = finish(revocation);
    co_await std::move(finishing);
}

QCoro::Task<> securityCodesWork(std::shared_ptr<AccountSecurityClient> client,
                                QString currentPassword,
                                std::function<QCoro::Task<>(QStringList)> show)
{
    QCoro::Task<QStringList> creating = client->createRecoveryCodes(currentPassword);
    QStringList codes = co_await std::move(creating);
    // The codes are moved on rather than copied, so this frame does not keep a second list while
    // the dialog is open.
    QCoro::Task<> showing = show(std::move(codes));
    co_await std::move(showing);
}

} // namespace

// Signs out one session, or the other devices when given none. Both take the same way: question,
// request, then finishRevocation.
QCoro::Task<> AccountSecurityPage::revoke(std::optional<AccountSessionInfo> session)
{
    // A change while m_busy is set is turned away before any question is asked.
    if (m_busy || !current())
        co_return;
    const QPointer<AccountSecurityPage> self(this);
    const QString title = !session           ? QString::fromUtf8("Sign out other devices?")
                          : session->current ? QString::fromUtf8("Sign out this device?")
                                             : QString::fromUtf8("Sign out this session?");
    QCoro::Task<bool> asking = confirm(title);
    const bool confirmed = co_await std::move(asking);
    // The question can stay open for a long time, so the page is checked again before anything is
    // sent.
    if (!confirmed || !self || !self->current())
        co_return;
    const std::optional<QString> id =
        session ? std::optional<QString>(session->id) : std::nullopt;
    const auto client = m_inputs.client;
    // Not a coroutine itself: it only passes on a task made elsewhere, so its captures need not
    // outlast the call.
    const auto finish = [self](SessionRevocation revocation) -> QCoro::Task<> {
        return self ? self->finishRevocation(revocation) : securityNothing();
    };
    QCoro::Task<> running =
        runChange([self, client, id, finish] { return securityRevokeWork(self, client, id, finish); });
    co_await std::move(running);
}

QCoro::Task<> AccountSecurityPage::finishRevocation(SessionRevocation revocation)
{
    if (!current())
        co_return;
    // When this device's own session has ended, a reload of the list would have no sign-in to run
    // with, so the sign-out handler takes over instead.
    if (revocation.currentSessionRevoked) {
        // The callback is copied out of m_inputs, so it stays alive through the await even if
        // signing out destroys the page. Nothing of the page is used afterwards.
        if (const auto signOut = m_inputs.onSignedOut) {
            QCoro::Task<> signingOut = signOut();
            co_await std::move(signingOut);
        }
        co_return;
    }
    // load() leaves the notice alone, so it stays on screen through the reload started below.
    m_notice = revocation.controlResetPending
                   ? QString::fromUtf8("Signed out. Calls or computer control are still closing.")
                   : QString::fromUtf8("Selected sessions signed out.");
    // The load waits for the change to finish: it refuses nothing then, as it checks loading
    // only.
    home_tasks::detach(load(), "reloading the sessions after a sign-out");
}

// One dialog serves two tasks. With codes set it asks for the current password alone; otherwise it
// also asks for the new password twice. The typed texts are taken out and the fields released
// before the answer is looked at.
QCoro::Task<> AccountSecurityPage::password(bool codes)
{
    if (m_busy || !current())
        co_return;
    const QPointer<AccountSecurityPage> self(this);
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    const QString title =
        codes ? QString::fromUtf8("Generate recovery codes") : QString::fromUtf8("Change password");
    QDialog *dialog = account_pages::pageDialog(
        this, QString::fromUtf8("security-password-dialog"), title,
        codes ? QString::fromUtf8(
                    "Enter your current password. This replaces all previous recovery codes.")
              : QString::fromUtf8("Changing your password signs out every device, including this "
                               "one, and invalidates your recovery codes."),
        kSecurityPasswordDialogWidth, &content, &column, &buttons);
    // The inputs belong to the dialog, which may be gone when the await below returns; the
    // QPointer then reads as null instead of dangling.
    const QPointer<QLineEdit> currentInput = account_pages::secretInput(
        QString::fromUtf8("security-current-password"), QString::fromUtf8("Current password"), content);
    column->addWidget(currentInput);
    // These two stay null when codes are asked for, so code that reads them must first test either
    // them or the codes flag.
    QPointer<QLineEdit> newInput;
    QPointer<QLineEdit> confirmInput;
    if (!codes) {
        newInput = account_pages::secretInput(QString::fromUtf8("security-new-password"),
                                              QString::fromUtf8("New password (at least 8 characters)"),
                                              content);
        confirmInput = account_pages::secretInput(QString::fromUtf8("security-confirm-password"),
                                                  QString::fromUtf8("Confirm new password"), content);
        column->addWidget(newInput);
        column->addWidget(confirmInput);
    }
    QLabel *error = account_pages::line(QString(), QString::fromUtf8("security-dialog-error"), content);
    error->setVisible(false);
    column->addWidget(error);
    QPushButton *ok = account_pages::answerButtons(
        dialog, buttons, content, QString::fromUtf8("security-dialog-cancel"),
        codes ? QString::fromUtf8("Generate") : QString::fromUtf8("Change password"),
        QString::fromUtf8("security-dialog-confirm"), false);
    // The dialog is accepted only from this handler, after the check. A matching pair of 7
    // characters keeps it open and 8 lets it through. When codes are asked for, the test stops at
    // the flag and does not touch the null inputs.
    connect(ok, &QPushButton::clicked, dialog,
            [dialog, codes, currentInput, newInput, confirmInput, error] {
                // Nothing is trimmed: a password of spaces is a password.
                const bool valid =
                    !currentInput->text().isEmpty() &&
                    (codes || (newInput->text().size() >= 8 &&
                               newInput->text() == confirmInput->text()));
                // One sentence covers each way the check can fail. The dialog stays open with its
                // fields as typed, so the user can correct them.
                if (!valid) {
                    error->setText(kSecurityPasswordRule);
                    error->setAccessibleName(kSecurityPasswordRule);
                    error->setVisible(true);
                    return;
                }
                dialog->accept();
            });
    currentInput->setFocus();
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    const std::optional<bool> answer = co_await std::move(asking);
    // The texts have to be read before the fields are released.
    const QString currentPassword = currentInput ? currentInput->text() : QString();
    const QString newPassword = newInput ? newInput->text() : QString();
    // Runs before the answer is checked, so the fields are released after a cancel as well.
    for (const QPointer<QLineEdit> &input : {currentInput, newInput, confirmInput})
        account_pages::releaseSecret(input);
    if (!self || !answer.value_or(false) || !self->current())
        co_return;
    const auto client = m_inputs.client;
    if (codes) {
        const auto show = [self](QStringList shown) -> QCoro::Task<> {
            return self ? self->showCodes(std::move(shown)) : securityNothing();
        };
        // The work gets copies of the client and the password, so it can run to its end without
        // the page.
        QCoro::Task<> running = runChange([client, currentPassword, show] {
            return securityCodesWork(client, currentPassword, show);
        });
        co_await std::move(running);
        co_return;
    }
    const auto finish = [self](SessionRevocation revocation) -> QCoro::Task<> {
        return self ? self->finishRevocation(revocation) : securityNothing();
    };
    QCoro::Task<> running = runChange([client, currentPassword, newPassword, finish] {
        return securityPasswordWork(client, currentPassword, newPassword, finish);
    });
    co_await std::move(running);
}

// Shows new codes until the dialog is closed, then reloads the overview, whose count of remaining
// codes is out of date by then.
QCoro::Task<> AccountSecurityPage::showCodes(QStringList codes)
{
    if (!current())
        co_return;
    const QPointer<AccountSecurityPage> self(this);
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(
        this, QString::fromUtf8("security-codes-dialog"), QString::fromUtf8("Save your recovery codes"),
        QString::fromUtf8("Save these in a password manager or another safe place. Each works once. "
                       "These codes are shown only now."),
        kSecurityCodesDialogWidth, &content, &column, &buttons);
    auto *list = new QLabel(codes.join(QLatin1Char('\n')), content);
    list->setObjectName(QString::fromUtf8("security-codes-text"));
    // Without this the label would guess the format, and a code that looked like markup would be
    // drawn as rich text.
    list->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(kSecurityCodesPointSize);
    list->setFont(mono);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list->setAccessibleName(QString::fromUtf8("Recovery codes"));
    column->addWidget(list);
    QPushButton *copy = account_pages::pageButton(
        QString::fromUtf8("Copy codes"), QString::fromUtf8("security-copy-codes"), false, content);
    QPushButton *done = account_pages::pageButton(
        QString::fromUtf8("Done"), QString::fromUtf8("security-codes-done"), true, content);
    buttons->addWidget(copy);
    buttons->addWidget(done);
    // Enter closes the dialog, and copying takes a deliberate press of the other button.
    done->setDefault(true);
    // The codes stay with the dialog's label alone; the copy reads them from it.
    const QPointer<QLabel> shown(list);
    // The handler holds pointers and not the codes. The page must still be current when the button
    // is pressed, or nothing reaches the clipboard.
    connect(copy, &QPushButton::clicked, dialog, [self, shown] {
        if (self && self->current() && shown)
            QGuiApplication::clipboard()->setText(shown->text());
    });
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    // The label has its text by now. Without this, the list would stay in the coroutine's frame
    // for as long as the dialog is open.
    codes.clear();
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    // The answer does not matter: the old codes were already replaced when the new ones were made.
    co_await std::move(asking);
    if (self && self->current())
        home_tasks::detach(self->load(), "reloading the recovery code count");
}

// Describes the page as named parts, each with a text that changes with its content and a function
// that builds its widgets. A page that is not current gets no parts at all.
void AccountSecurityPage::build(account_pages::PageParts &parts)
{
    if (!current())
        return;
    // The builders capture this call's locals by reference, so they must not be kept after build()
    // returns. The click handlers inside them outlive the call and therefore capture only the
    // page.
    parts.add(QString::fromUtf8("header"), QString::number(m_loading),
              [&](QVBoxLayout *column, QWidget *body) {
                  auto *header = new QHBoxLayout;
                  header->addWidget(design::textLabel(QString::fromUtf8("Account security"),
                                                      design::TextRole::headlineMedium, body),
                                    1);
                  QPushButton *refresh = account_pages::iconButton(
                      QString::fromUtf8("refresh"), QString::fromUtf8("Refresh sessions"),
                      QString::fromUtf8("security-refresh"), body);
                  // Mirrors the guard in load(), which would ignore a click during a load anyway.
                  account_pages::enableUnlessBusy(refresh, !m_loading);
                  connect(refresh, &QPushButton::clicked, this, [this] {
                      home_tasks::detach(load(), "refreshing the account sessions");
                  });
                  header->addWidget(refresh);
                  column->addLayout(header);
                  column->addWidget(account_pages::line(
                      QString::fromUtf8(
                          "Manage your sign-ins and keep a way back into your account."),
                      {}, body));
              });
    account_pages::addBusyBar(parts, "security-progress", m_loading);
    // The error and notice parts exist only while there is a text, and that text doubles as the
    // part's content mark.
    if (m_error)
        parts.add(QString::fromUtf8("error"), *m_error, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(
                account_pages::line(*m_error, QString::fromUtf8("security-error"), body));
        });
    if (m_notice)
        parts.add(QString::fromUtf8("notice"), *m_notice, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(
                account_pages::line(*m_notice, QString::fromUtf8("security-notice"), body));
        });

    // Serves as both the part's content mark and its visible line. A count of 7 reads "7 recovery
    // codes remaining."; without an overview the status is called unavailable rather than shown as
    // zero.
    const QString codesText = m_overview ? QString::number(m_overview->recoveryCodesRemaining) +
                                               QString::fromUtf8(" recovery codes remaining.")
                                         : QString::fromUtf8("Recovery code status is unavailable.");
    parts.add(QString::fromUtf8("password"), codesText, [&](QVBoxLayout *column, QWidget *body) {
        QVBoxLayout *passwordColumn = nullptr;
        QWidget *passwordCard =
            account_pages::card(body, &passwordColumn, QString::fromUtf8("security-password-card"));
        passwordColumn->addWidget(design::textLabel(QString::fromUtf8("Password & recovery"),
                                                    design::TextRole::titleMedium, passwordCard));
        passwordColumn->addWidget(
            account_pages::line(codesText, QString::fromUtf8("security-codes-count"), passwordCard));
        passwordColumn->addWidget(account_pages::line(
            QString::fromUtf8("If you lose your password without a recovery code, contact your "
                              "Orvo server administrator."),
            {}, passwordCard));
        auto *passwordButtons = new QHBoxLayout;
        QPushButton *change = account_pages::pageButton(
            QString::fromUtf8("Change password"), QString::fromUtf8("security-change-password"),
            false, passwordCard);
        QPushButton *generate = account_pages::pageButton(
            QString::fromUtf8("Generate recovery codes"),
            QString::fromUtf8("security-generate-codes"), false, passwordCard);
        account_pages::enableUnlessBusy(change, true);
        account_pages::enableUnlessBusy(generate, true);
        // The flag picks password()'s task: false changes the password, true makes new codes.
        connect(change, &QPushButton::clicked, this,
                [this] { home_tasks::detach(password(false), "changing the account password"); });
        connect(generate, &QPushButton::clicked, this,
                [this] { home_tasks::detach(password(true), "generating recovery codes"); });
        passwordButtons->addWidget(change);
        passwordButtons->addWidget(generate);
        passwordButtons->addStretch(1);
        passwordColumn->addLayout(passwordButtons);
        column->addWidget(passwordCard);
    });

    QString heading = QString::fromUtf8("Signed-in devices");
    // This is the account's total, not the number of rows: with 130 sessions and 100 of them
    // listed, the heading ends in 130.
    if (m_overview)
        heading += QString::fromUtf8(" · ") + QString::number(m_overview->totalSessions);
    // A total of 1 leaves no other device to sign out, so the button is not built.
    const bool others = m_overview && m_overview->totalSessions > 1;
    // True when the overview lists fewer sessions than it counts, as with 100 of 130; the card
    // then says that the list is cut short.
    const bool more = m_overview && m_overview->sessions.size() < m_overview->totalSessions;
    // Builds the card around an empty list. The rows come from sessionRows, so a change in the
    // sessions alone does not need a new card.
    const auto devicesCard = [&](QVBoxLayout *column, QWidget *body) {
        QVBoxLayout *devices = nullptr;
        QWidget *card = account_pages::card(body, &devices, QString::fromUtf8("security-devices"));
        QLabel *headingLabel = design::textLabel(heading, design::TextRole::titleMedium, card);
        headingLabel->setObjectName(QString::fromUtf8("security-devices-heading"));
        devices->addWidget(headingLabel);
        devices->addWidget(account_pages::line(
            QString::fromUtf8("Device names are reported by the client. Check the sign-in date if "
                              "a name is unfamiliar."),
            {}, card));
        if (others) {
            QPushButton *signOutOthers = account_pages::pageButton(
                QString::fromUtf8("Sign out other devices"),
                QString::fromUtf8("security-sign-out-others"), false, card);
            account_pages::enableUnlessBusy(signOutOthers, true);
            connect(signOutOthers, &QPushButton::clicked, this, [this] {
                home_tasks::detach(revoke(std::nullopt), "signing out the other devices");
            });
            devices->addWidget(signOutOthers, 0, Qt::AlignLeft);
        }
        // The callback's second argument is ignored because each row offers a single action.
        devices->addWidget(account_pages::pageRows(
            QString::fromUtf8("security-sessions"), QString::fromUtf8("Signed-in devices"), card,
            [this](const QString &id, int) { signOut(id); }));
        if (more)
            devices->addWidget(account_pages::line(
                QString::fromUtf8("Showing the latest 100 sessions. “Sign out other devices” "
                                  "includes older sessions."),
                QString::fromUtf8("security-more-sessions"), card));
        column->addWidget(card);
    };
    // The rows follow the overview and the busy state in place: a hundred sessions are one
    // painted list, so a change costs the rows it changed.
    const auto sessionRows = [this](QWidget *part) {
        // The name must stay the one given to pageRows in the card, since the list is addressed by
        // it.
        account_pages::setRowsIn(part, QString::fromUtf8("security-sessions"), sessionFaces());
    };
    // The mark covers the three values devicesCard reads. Anything else the card comes to show has
    // to join it, or a change would not rebuild the card. The rows are left out because
    // sessionRows updates them.
    parts.add(QString::fromUtf8("devices"),
              account_pages::signature({heading, QString::number(others), QString::number(more)}),
              devicesCard, sessionRows);
}

// Turns the overview into rows, in the overview's order. It reads m_busy as well, so the rows have
// to be made again when that changes.
QList<account_pages::PageRowFace> AccountSecurityPage::sessionFaces() const
{
    QList<account_pages::PageRowFace> faces;
    // No overview gives an empty list, which also clears rows from before.
    if (!m_overview)
        return faces;
    faces.reserve(m_overview->sessions.size());
    for (const AccountSessionInfo &session : m_overview->sessions) {
        account_pages::PageRowFace face;
        // The key carries a prefix, while the id below stays bare because signOut() compares it
        // with the session's own.
        face.key = QString::fromUtf8("security-session-") + session.id;
        face.id = session.id;
        face.title = session.clientName +
                     (session.current ? QString::fromUtf8(" · This device") : QString());
        // Gives two lines, such as "Web dashboard · Signed in Mon, Mar 2" above "Expires Wed, Apr
        // 1".
        face.subtitle = securityKindLabel(session.kind) + QString::fromUtf8(" · Signed in ") +
                        sessionDate(session.createdAt) + QLatin1Char('\n') +
                        QString::fromUtf8("Expires ") + sessionDate(session.expiresAt);
        // The last value switches the action off during a change, in step with revoke(), which
        // refuses while m_busy is set.
        face.actions = {{QString::fromUtf8("logout"),
                         session.current ? QString::fromUtf8("Sign out this device")
                                         : QString::fromUtf8("Sign out ") + session.clientName,
                         !m_busy}};
        faces.append(std::move(face));
    }
    return faces;
}

// Finds the pressed row's session by id, since a load may have replaced the overview after the
// rows were drawn. An id that is no longer listed does nothing.
void AccountSecurityPage::signOut(const QString &id)
{
    if (!m_overview)
        return;
    for (const AccountSessionInfo &session : m_overview->sessions)
        if (session.id == id) {
            // revoke() receives a copy of the session, so a reload that replaces the overview
            // while the question is open does not affect it.
            home_tasks::detach(revoke(session), "signing out a session");
            return;
        }
}

} // namespace orvo
