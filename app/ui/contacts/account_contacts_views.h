#pragma once

#include "services/control_plane/contacts/account_contacts.h"

#include <QCoro/QCoroTask>

#include <QAbstractListModel>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QPlainTextEdit;
class QVBoxLayout;

namespace orvo {

class AccountContactsController;

// What the contact form gives back.
struct ContactFormValue {
    QString name;    // trimmed
    QString company; // trimmed, may be empty
    QStringList emails;
    QStringList phones;
    QString notes; // as typed

    bool operator==(const ContactFormValue &other) const = default;
};

// The entries of one list field: split at line breaks, commas and semicolons, trimmed, empty ones
// dropped, in order.
QStringList contactFormEntries(const QString &text);

// The form's checks in their order, lengths in code points: the value, or the sentence of the
// first check that fails.
struct ContactFormCheck {
    std::optional<ContactFormValue> value;
    QString error;
};
ContactFormCheck checkContactForm(const QString &name, const QString &company,
                                  const QString &emails, const QString &phones,
                                  const QString &notes);

// The modal form that adds a contact (none given) or edits one. Reports once through finished():
// the value, or none when cancelled or dismissed.
class ContactFormDialog : public QDialog {
    Q_OBJECT
public:
    explicit ContactFormDialog(const std::optional<AccountContact> &contact,
                               QWidget *parent = nullptr);

    // Opens the dialog window-modal and waits for its answer.
    static QCoro::Task<std::optional<ContactFormValue>> ask(QWidget *parent,
                                                            std::optional<AccountContact> contact);

    const std::optional<ContactFormValue> &value() const { return m_value; }

private:
    void save();

    QLineEdit *m_name = nullptr;
    QLineEdit *m_company = nullptr;
    QPlainTextEdit *m_emails = nullptr;
    QPlainTextEdit *m_phones = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QLabel *m_error = nullptr;
    std::optional<ContactFormValue> m_value;
};

// The loaded contacts as list rows, painted without a widget per row: a page added at the end
// inserts its rows, a change of selection repaints the two rows concerned, anything else resets.
// Each row's accessible text is the name and the row's second line.
class AccountContactsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { contactIdRole = Qt::UserRole + 1, selectedRole, secondLineRole };

    explicit AccountContactsListModel(QObject *parent = nullptr);

    void show(const QList<AccountContact> &contacts);
    void setSelectedId(const std::optional<QString> &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<AccountContact> m_contacts;
    std::optional<QString> m_selectedId;
};

// The contacts section's searchable list in the sidebar: follows the controller on every change,
// selects a contact on a tap and then calls `onSelect`.
class AccountContactsSidebarList : public QWidget {
    Q_OBJECT
public:
    explicit AccountContactsSidebarList(QWidget *parent = nullptr);
    ~AccountContactsSidebarList() override;

    void setController(AccountContactsController *controller);
    void setOnSelect(std::function<void()> onSelect) { m_onSelect = std::move(onSelect); }

private:
    void rebuild();
    void followController();
    void showRows(AccountContactsController &controller);
    void choose(const QModelIndex &index);

    QPointer<AccountContactsController> m_controller;
    QMetaObject::Connection m_listening;
    std::function<void()> m_onSelect;
    std::int64_t m_seenResetVersion = 0;
    QLabel *m_count = nullptr;
    QLineEdit *m_search = nullptr;
    QWidget *m_refresh = nullptr;
    QVBoxLayout *m_bodySlot = nullptr;
    QPointer<QWidget> m_body;
    // The rows and what follows them, kept across changes so a page of contacts costs its rows.
    QWidget *m_rowsPage = nullptr;
    AccountContactsListModel *m_model = nullptr;
    QListView *m_rows = nullptr;
    QLabel *m_rowsError = nullptr;
    QPushButton *m_loadMore = nullptr;
};

// The contacts section's page: the selected contact's details, with adding, editing and deleting.
class AccountContactDetailsPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountContactDetailsPage(AccountContactsController *controller,
                                       QWidget *parent = nullptr);

    // The add flow (no contact) and the edit flow.
    QCoro::Task<> edit(std::optional<AccountContact> contact);
    QCoro::Task<> remove(AccountContact contact);

private:
    void rebuild();
    void notify(const QString &text);
    QWidget *buildBody(QWidget *parent);
    QWidget *buildDetails(const AccountContact &contact, QWidget *parent);

    // What the body shows; a change that leaves it alike (another page of contacts arriving)
    // keeps the body, its focus and its scroll position.
    struct Shown {
        bool configured = false;
        bool loadingEmpty = false;
        std::optional<QString> errorEmpty;
        bool anyContacts = false;
        std::optional<AccountContact> contact;
        bool mutating = false;
        bool operator==(const Shown &other) const = default;
    };
    Shown shownNow() const;

    QPointer<AccountContactsController> m_controller;
    QLabel *m_subtitle = nullptr;
    QWidget *m_add = nullptr;
    QVBoxLayout *m_bodySlot = nullptr;
    QPointer<QWidget> m_body;
    std::optional<Shown> m_shown;
};

} // namespace orvo
