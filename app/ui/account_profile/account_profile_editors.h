#pragma once

#include "models/account_profile.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace orvo {

// The checks of the two editors, on the text as typed; none when it passes.
namespace profile_editor_rules {
std::optional<QString> factLabelError(const QString &text);
std::optional<QString> factValueError(const QString &text);
// `key` is one of the address editor's field keys (label, line1, …, country).
std::optional<QString> addressFieldError(const QString &key, const QString &text);
// Line 1, line 2, "city, region, postal code" and the country, the empty ones left out.
QString addressBody(const AccountAddress &address);
} // namespace profile_editor_rules

// The About me detail editor: a label and a value. Return in the label saves; Escape cancels.
class FactEditorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 420;

    FactEditorDialog(const std::optional<AccountFact> &initial, QWidget *parent);
    // Opens the editor and completes with the new fact, or none when it was cancelled.
    static QCoro::Task<std::optional<AccountFact>> ask(QWidget *parent,
                                                       std::optional<AccountFact> initial);
    const std::optional<AccountFact> &chosen() const { return m_result; }

private:
    void save();

    QLineEdit *m_label;
    QPlainTextEdit *m_value;
    QLabel *m_labelError;
    QLabel *m_valueError;
    std::optional<AccountFact> m_result;
};

// The address editor: seven fields in a scrolling column. Return in any field saves.
class AddressEditorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 420;

    AddressEditorDialog(const std::optional<AccountAddress> &initial, QWidget *parent);
    static QCoro::Task<std::optional<AccountAddress>> ask(QWidget *parent,
                                                          std::optional<AccountAddress> initial);
    const std::optional<AccountAddress> &chosen() const { return m_result; }

private:
    void save();

    QMap<QString, QLineEdit *> m_fields;
    QMap<QString, QLabel *> m_errors;
    std::optional<AccountAddress> m_result;
};

} // namespace orvo
