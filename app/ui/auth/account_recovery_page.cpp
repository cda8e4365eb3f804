/*
 * Shows a form that resets a password with a recovery code, then offers the way back to sign-in.
 * The constructor builds the form, the success view and the session-changed notice in one column,
 * and refresh() picks which of them is visible. submit() checks the input, awaits the recover
 * callback from the inputs and records the outcome in m_done or the error label. Code that changes
 * m_busy or m_done must call refresh() afterwards, because the widgets don't follow those flags by
 * themselves.
 */
#include "ui/auth/account_recovery_page.h"

#include "core/errors.h"
#include "core/text.h"
#include "ui/account_pages/page_frame.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/navigator.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace orvo {
namespace {

using design::TextRole;

constexpr int kRecoveryColumnWidth = 480;
constexpr int kRecoverySpinner = 18;
constexpr int kRecoveryCheckMark = 64;

} // namespace

// The one sentence for every check that fails in submit(), so it names all the requirements
// together.
const QString AccountRecoveryPage::kInvalid = QStringLiteral(
    "Enter your account name, a recovery code, and matching passwords of at least 8 characters.");

AccountRecoveryPage::AccountRecoveryPage(AccountRecoveryPageInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QString::fromUtf8("account-recovery-page"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(
        design::metrics::signIn::pagePadding, design::metrics::signIn::pagePadding,
        design::metrics::signIn::pagePadding, design::metrics::signIn::pagePadding);

    auto *bar = new QHBoxLayout();
    auto *back = new QPushButton(this);
    back->setObjectName(QString::fromUtf8("account-recovery-back"));
    // The button has only an icon, so its name for screen readers and its tooltip must be set by
    // hand.
    back->setAccessibleName(QString::fromUtf8("Back"));
    back->setToolTip(QString::fromUtf8("Back"));
    back->setIcon(
        design::icon(u"arrow_back", design::color(design::Role::text), design::metrics::iconSize));
    design::setVariant(back, design::Variant::iconButton);
    bar->addWidget(back);
    auto *title = new QLabel(QString::fromUtf8("Recover your account"), this);
    design::applyTextStyle(title, TextRole::appBarTitle);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto *column = new QWidget(this);
    column->setMaximumWidth(kRecoveryColumnWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);

    m_form = new QWidget(column);
    m_form->setObjectName(QString::fromUtf8("account-recovery-form"));
    auto *layout = new QVBoxLayout(m_form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::metrics::signIn::fieldGap);
    layout->addWidget(design::textLabel(
        QString::fromUtf8("Use a recovery code you saved in Account security. Each code works once."),
        TextRole::bodyMedium, m_form));
    layout->addWidget(design::textLabel(m_inputs.serverBaseUrl, TextRole::bodySmall, m_form,
                                        "account-recovery-server"));

    m_username = new QLineEdit(m_inputs.username, m_form);
    m_username->setObjectName(QString::fromUtf8("account-recovery-username"));
    m_username->setPlaceholderText(QString::fromUtf8("Account name"));
    m_username->setAccessibleName(QString::fromUtf8("Account name"));
    // Keeps an on-screen keyboard from completing or capitalising an account name.
    m_username->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    layout->addWidget(m_username);
    // The three fields made by secretInput are the ones handed to releaseSecret, on success and on
    // destruction. Another secret field would have to join both lists.
    m_code = account_pages::secretInput(QString::fromUtf8("account-recovery-code"),
                                        QString::fromUtf8("Recovery code"), m_form);
    layout->addWidget(m_code);
    m_password = account_pages::secretInput(QString::fromUtf8("account-recovery-password"),
                                            QString::fromUtf8("New password"), m_form);
    layout->addWidget(m_password);
    m_confirm = account_pages::secretInput(QString::fromUtf8("account-recovery-confirm"),
                                           QString::fromUtf8("Confirm new password"), m_form);
    layout->addWidget(m_confirm);

    m_error = new QLabel(m_form);
    m_error->setObjectName(QString::fromUtf8("account-recovery-error"));
    m_error->setWordWrap(true);
    design::setVariant(m_error, design::Variant::errorBox);
    m_error->setVisible(false);
    layout->addWidget(m_error);

    m_reset = new QPushButton(QString::fromUtf8("Reset password"), m_form);
    m_reset->setObjectName(QString::fromUtf8("account-recovery-reset"));
    // Set apart from the text because refresh() blanks the text while a request runs, and the
    // button would otherwise lose its name.
    m_reset->setAccessibleName(QString::fromUtf8("Reset password"));
    m_reset->setAutoDefault(false);
    design::setVariant(m_reset, design::Variant::filledButton);
    // A layout inside the button centres the spinner where the label was.
    auto *inside = new QHBoxLayout(m_reset);
    inside->setContentsMargins(0, 0, 0, 0);
    m_spinner = new design::ProgressIndicator(kRecoverySpinner, m_reset, design::Role::onAccent);
    m_spinner->setObjectName(QString::fromUtf8("account-recovery-spinner"));
    m_spinner->setVisible(false);
    inside->addWidget(m_spinner, 0, Qt::AlignCenter);
    layout->addWidget(m_reset);
    layout->addWidget(design::textLabel(
        QString::fromUtf8("No recovery code? Contact your Orvo server administrator to reset your "
                       "password. There is no email reset for this server."),
        TextRole::bodySmall, m_form, "account-recovery-note"));
    columnLayout->addWidget(m_form);

    m_success = new QWidget(column);
    m_success->setObjectName(QString::fromUtf8("account-recovery-success"));
    auto *successLayout = new QVBoxLayout(m_success);
    successLayout->setContentsMargins(0, 0, 0, 0);
    successLayout->setSpacing(design::metrics::signIn::fieldGap);
    auto *check = new QLabel(m_success);
    check->setPixmap(design::icon(u"check_circle", design::color(design::Role::accent),
                                  kRecoveryCheckMark)
                         .pixmap(kRecoveryCheckMark, kRecoveryCheckMark));
    check->setAccessibleName(QString::fromUtf8("Password changed"));
    successLayout->addWidget(check, 0, Qt::AlignHCenter);
    successLayout->addWidget(design::textLabel(
        QString::fromUtf8("Your password has changed and previous sessions are signed out. Sign in "
                       "with your new password."),
        TextRole::bodyMedium, m_success, "account-recovery-done"));
    auto *backToSignIn = new QPushButton(QString::fromUtf8("Back to sign in"), m_success);
    backToSignIn->setObjectName(QString::fromUtf8("account-recovery-back-to-sign-in"));
    backToSignIn->setAccessibleName(QString::fromUtf8("Back to sign in"));
    design::setVariant(backToSignIn, design::Variant::filledButton);
    successLayout->addWidget(backToSignIn);
    m_success->setVisible(false);
    columnLayout->addWidget(m_success);

    m_changed = design::textLabel(
        QString::fromUtf8("The sign-in session changed. Go back and try again."),
        TextRole::bodyLarge, column, "account-recovery-changed");
    m_changed->setAlignment(Qt::AlignCenter);
    m_changed->setVisible(false);
    columnLayout->addWidget(m_changed);

    auto *centring = new QHBoxLayout();
    centring->addStretch(1);
    // The large stretch gives the column nearly all the width until it reaches its maximum, and
    // the side stretches share the rest. In a row 1000 wide the column takes 480 and each side
    // about 260.
    centring->addWidget(column, 100);
    centring->addStretch(1);
    outer->addLayout(centring);
    outer->addStretch(1);

    connect(back, &QPushButton::clicked, this, [this] { close(false); });
    connect(backToSignIn, &QPushButton::clicked, this, [this] { close(true); });
    // The returned task is dropped, yet the coroutine runs on, so submit() may resume after this
    // page is gone.
    connect(m_reset, &QPushButton::clicked, this, [this] { submit(); });
    // The signal and slot are matched by name at run time, so renaming refresh() or changed()
    // would break this link without a compile error.
    if (m_inputs.changes)
        connect(m_inputs.changes, SIGNAL(changed()), this, SLOT(refresh()));
    refresh();
}

AccountRecoveryPage::~AccountRecoveryPage()
{
    // The fields still exist here, as QWidget deletes its children only after this body. After a
    // successful reset this is the second release of the same fields.
    for (QLineEdit *input : {m_code, m_password, m_confirm})
        account_pages::releaseSecret(input);
}

bool AccountRecoveryPage::current() const
{
    // Without an isCurrent callback the page counts as outdated and shows the session-changed
    // notice.
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

void AccountRecoveryPage::refresh()
{
    // Exactly one of the three views is visible: the notice when the session is not current,
    // otherwise the success view or the form depending on m_done.
    const bool shown = current();
    m_changed->setVisible(!shown);
    m_form->setVisible(shown && !m_done);
    m_success->setVisible(shown && m_done);
    // Locked while busy, so the form keeps showing the values that were sent.
    for (QWidget *input : {static_cast<QWidget *>(m_username), static_cast<QWidget *>(m_code),
                           static_cast<QWidget *>(m_password), static_cast<QWidget *>(m_confirm)})
        input->setEnabled(!m_busy);
    m_reset->setEnabled(!m_busy);
    m_reset->setText(m_busy ? QString() : QString::fromUtf8("Reset password"));
    m_spinner->setVisible(m_busy);
}

void AccountRecoveryPage::close(bool answer)
{
    // An invalid QVariant tells the opener that nothing was reset, and true that the user
    // finished. Outside a navigator the call does nothing.
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(this, answer ? QVariant(true) : QVariant());
}

QCoro::Task<> AccountRecoveryPage::submit()
{
    // m_busy admits one request at a time; a second click during the wait ends here.
    if (m_busy || !current() || !m_inputs.recover)
        co_return;
    QPointer<AccountRecoveryPage> self(this);
    const QString username = text::trimmed(m_username->text());
    const QString code = text::trimmed(m_code->text());
    // Passwords are taken as typed, unlike the name and code, so seven letters and a trailing
    // space count as 8.
    const QString password = m_password->text();
    if (username.isEmpty() || code.isEmpty() || password.size() < 8 ||
        password != m_confirm->text()) {
        m_error->setText(kInvalid);
        m_error->setAccessibleName(kInvalid);
        m_error->setVisible(true);
        co_return;
    }
    m_busy = true;
    m_error->setVisible(false);
    refresh();
    // The local copy keeps the callback alive in the coroutine's frame if the page, and m_inputs
    // with it, is destroyed during the wait.
    const auto recover = m_inputs.recover;
    std::optional<QString> failure;
    try {
        QCoro::Task<> recovering = recover(username, code, password);
        co_await std::move(recovering);
    } catch (...) {
        // Failures are kept as text and not rethrown, so the code below handles both outcomes
        // after one check that the page still exists.
        failure = account_pages::failureSentence(std::current_exception());
    }
    // No member may be touched after the await until this check has passed.
    if (!self)
        co_return;
    m_busy = false;
    // If the session changed during the wait, the result is recorded neither as an error nor as
    // success, and refresh() shows the notice.
    if (current()) {
        if (failure) {
            m_error->setText(*failure);
            m_error->setAccessibleName(*failure);
            m_error->setVisible(true);
        } else {
            // Secrets are released only on success. After a failure the fields keep their text, so
            // the user can correct it and try again.
            for (QLineEdit *input : {m_code, m_password, m_confirm})
                account_pages::releaseSecret(input);
            m_done = true;
        }
    }
    refresh();
}

} // namespace orvo
