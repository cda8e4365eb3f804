#include "ui/auth/account_recovery_page.h"

#include "core/errors.h"
#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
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

QLineEdit *secretField(const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(name);
    field->setAccessibleName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return field;
}

} // namespace

AccountRecoveryPage::AccountRecoveryPage(AccountRecoveryPageInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("account-recovery-page"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(
        design::metrics::signIn::pagePadding, design::metrics::signIn::pagePadding,
        design::metrics::signIn::pagePadding, design::metrics::signIn::pagePadding);

    auto *bar = new QHBoxLayout();
    auto *back = new QPushButton(this);
    back->setObjectName(QStringLiteral("account-recovery-back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setIcon(
        design::icon(u"arrow_back", design::color(design::Role::text), design::metrics::iconSize));
    design::setVariant(back, design::Variant::iconButton);
    bar->addWidget(back);
    auto *title = new QLabel(QStringLiteral("Recover your account"), this);
    design::applyTextStyle(title, TextRole::appBarTitle);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto *column = new QWidget(this);
    column->setMaximumWidth(design::metrics::serverSettings::contentWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(design::metrics::signIn::fieldGap);
    auto *intro = new QLabel(
        QStringLiteral("Use a recovery code you saved in Account security. Each code works once."),
        column);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *server = new QLabel(m_inputs.serverBaseUrl, column);
    design::applyTextStyle(server, TextRole::bodySmall);
    layout->addWidget(server);

    m_username = new QLineEdit(m_inputs.username, column);
    m_username->setObjectName(QStringLiteral("account-recovery-username"));
    m_username->setPlaceholderText(QStringLiteral("Account name"));
    m_username->setAccessibleName(QStringLiteral("Account name"));
    layout->addWidget(m_username);
    m_code = secretField(QStringLiteral("Recovery code"), column);
    m_code->setObjectName(QStringLiteral("account-recovery-code"));
    layout->addWidget(m_code);
    m_password = secretField(QStringLiteral("New password"), column);
    m_password->setObjectName(QStringLiteral("account-recovery-password"));
    layout->addWidget(m_password);

    m_error = new QLabel(column);
    m_error->setObjectName(QStringLiteral("account-recovery-error"));
    m_error->setWordWrap(true);
    design::setVariant(m_error, design::Variant::errorBox);
    m_error->setVisible(false);
    layout->addWidget(m_error);

    m_reset = new QPushButton(QStringLiteral("Reset password"), column);
    m_reset->setObjectName(QStringLiteral("account-recovery-reset"));
    design::setVariant(m_reset, design::Variant::filledButton);
    layout->addWidget(m_reset);

    auto *centring = new QHBoxLayout();
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);
    outer->addLayout(centring);
    outer->addStretch(1);

    connect(back, &QPushButton::clicked, this, &AccountRecoveryPage::close);
    connect(m_reset, &QPushButton::clicked, this, [this] { submit(); });
}

void AccountRecoveryPage::close()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(this);
}

QCoro::Task<> AccountRecoveryPage::submit()
{
    if (m_busy || !m_inputs.isCurrent || !m_inputs.isCurrent() || !m_inputs.recover)
        co_return;
    QPointer<AccountRecoveryPage> self(this);
    const QString username = text::trimmed(m_username->text());
    const QString code = text::trimmed(m_code->text());
    const QString password = m_password->text();
    m_busy = true;
    m_reset->setEnabled(false);
    m_error->setVisible(false);
    const auto recover = m_inputs.recover;
    std::optional<QString> failure;
    try {
        co_await recover(username, code, password);
    } catch (const UserFacingError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    m_busy = false;
    m_reset->setEnabled(true);
    if (failure && m_inputs.isCurrent()) {
        m_error->setText(*failure);
        m_error->setVisible(true);
    } else if (!failure) {
        m_code->clear();
        m_password->clear();
    }
}

} // namespace orvo
