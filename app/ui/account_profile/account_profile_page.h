#pragma once

#include "core/session_guard.h"
#include "models/account_profile.h"
#include "ui/home/workspace_sections.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvo {

namespace account_pages {
class PageParts;
class PartsColumn;
} // namespace account_pages

// The name of a profile section as the keys spell it ("aboutMe").
QString accountProfileSectionName(AccountProfileSection section);

struct AccountProfilePageInputs {
    QString username;
    AccountProfileSection section = AccountProfileSection::profile;
    bool active = false;
    SessionGuard isCurrent;
    std::function<QCoro::Task<AccountProfile>()> loadProfile;
    // First name, last name, email, phone number (empty clears it); each trimmed.
    std::function<QCoro::Task<AccountProfile>(QString, QString, QString, QString)> saveProfile;
    std::function<QCoro::Task<AccountProfile>(QList<AccountAddress>)> saveAddresses;
    std::function<QCoro::Task<AccountProfile>(QList<AccountFact>)> saveFacts;
    std::function<void(AccountProfile)> onProfileSaved;
};

// Entries of the working lists: shared and immutable, so an unsaved change is any entry that is
// not the very one the profile was loaded with.
using FactEntry = std::shared_ptr<const AccountFact>;
using AddressEntry = std::shared_ptr<const AccountAddress>;

// The checks of the Personal information form, on the text as typed; none when it passes.
namespace profile_rules {
std::optional<QString> firstNameError(const QString &text);
std::optional<QString> lastNameError(const QString &text);
std::optional<QString> emailError(const QString &text);
std::optional<QString> phoneError(const QString &text);
} // namespace profile_rules

// The signed-in owner's profile in three sections. It loads and saves only through the home's
// callbacks and drops every answer that comes after the account guard stopped holding.
class AccountProfilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNameColumnsWidth = 620;
    static constexpr int kWideMarginsWidth = 560;
    static constexpr int kMaxContentWidth = 820;
    static constexpr int kWideMargin = 32;
    static constexpr int kNarrowMargin = 16;
    static constexpr int kMaxFacts = 20;
    static constexpr int kMaxAddresses = 10;

    explicit AccountProfilePage(QWidget *parent = nullptr);
    ~AccountProfilePage() override;

    void setInputs(AccountProfilePageInputs inputs);
    const AccountProfilePageInputs &inputs() const { return m_inputs; }

    bool loading() const { return m_loading; }
    // True while a drawing is queued or a section's cards are still being made (a long list goes
    // on over several turns).
    bool drawing() const { return m_renderQueued || m_drawLater.isActive(); }
    bool saving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<AccountProfile> &profile() const { return m_profile; }
    const QList<FactEntry> &facts() const { return m_facts; }
    const QList<AddressEntry> &addresses() const { return m_addresses; }
    bool profileChanged() const;
    bool factsChanged() const;
    bool addressesChanged() const;
    bool nameFieldsSideBySide() const { return m_nameColumns; }
    bool wideMargins() const { return m_wideMargins; }
    QLineEdit *field(const QString &key) const;

    QCoro::Task<> load();
    QCoro::Task<> saveProfile();
    QCoro::Task<> saveFacts();
    QCoro::Task<> saveAddresses();
    QCoro::Task<> addFact();
    QCoro::Task<> editFact(int index);
    void removeFact(int index);
    QCoro::Task<> addAddress();
    QCoro::Task<> editAddress(int index);
    void removeAddress(int index);
    void discardProfile();
    void discardFacts();
    void discardAddresses();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool guardHolds() const;
    void acceptProfile(const AccountProfile &profile, std::optional<AccountProfileSection> saved);
    void fillForm(const AccountProfile &profile);
    void setWorkingFacts(const AccountProfile &profile);
    void setWorkingAddresses(const AccountProfile &profile);
    bool validateForm();
    void setFieldError(const QString &key, const std::optional<QString> &message);
    QCoro::Task<> runSave(AccountProfileSection section);
    void changed();
    void render();
    void renderHeader();
    void renderSection();
    void updateLayoutForWidth();
    void updateProfileActions();
    QWidget *buildProfileForm();
    QWidget *buildFailureView();
    // What one of the list sections (About me, the addresses) shows: its card's texts and its
    // entries.
    struct ListSectionLook {
        QString cardKey, title, description;
        QString emptyKey;
        QStringView emptyIcon;
        QString emptyTitle, emptyText;
        QString entryKeyPrefix;
        QString addKey, addText;
        qsizetype count = 0;
        int maximum = 0;
        QString actionsKey, saveText;
        // The label and body of entry `i`.
        std::function<std::pair<QString, QString>(int)> entry;
    };
    // The page's actions on a list section's entries.
    struct ListSectionActions {
        AccountProfileSection section = AccountProfileSection::aboutMe;
        bool changed = false;
        std::function<void(int)> edit, remove;
        std::function<void()> add, discard, save;
    };
    void listSectionParts(account_pages::PageParts &parts, const ListSectionLook &look,
                          const ListSectionActions &actions);
    void aboutMeParts(account_pages::PageParts &parts);
    void addressesParts(account_pages::PageParts &parts);
    QWidget *actionRow(bool changed, std::function<void()> discard, std::function<void()> save,
                       const QString &saveLabel, AccountProfileSection section,
                       QPushButton **saveOut = nullptr, QPushButton **discardOut = nullptr);

    AccountProfilePageInputs m_inputs;
    bool m_hasInputs = false;
    bool m_loading = false;
    bool m_saving = false;
    std::optional<QString> m_error;
    std::optional<AccountProfile> m_profile;
    QList<FactEntry> m_loadedFacts;
    QList<FactEntry> m_facts;
    QList<AddressEntry> m_loadedAddresses;
    QList<AddressEntry> m_addresses;
    std::int64_t m_loadGeneration = 0;

    QVBoxLayout *m_layout;
    QPointer<QWidget> m_header;
    QStackedWidget *m_body;
    QWidget *m_spinner;
    QWidget *m_failure;
    QLabel *m_failureText;
    QScrollArea *m_scroll;
    QBoxLayout *m_contentMargins;
    QWidget *m_content;
    QVBoxLayout *m_contentColumn;
    QWidget *m_errorNotice;
    QLabel *m_errorText;
    QWidget *m_profileSection;
    QWidget *m_reminder;
    QBoxLayout *m_nameRow;
    QMap<QString, QLineEdit *> m_fields;
    QMap<QString, QLabel *> m_fieldErrors;
    QLabel *m_username;
    QPushButton *m_profileSave = nullptr;
    QPushButton *m_profileDiscard = nullptr;
    // The About me and addresses sections: their cards are kept parts, made over several turns
    // when there are many and made again only when they change.
    QWidget *m_listSection = nullptr;
    std::unique_ptr<account_pages::PartsColumn> m_listParts;
    QTimer m_drawLater;
    bool m_nameColumns = true;
    bool m_wideMargins = true;
    bool m_renderQueued = false;
};

} // namespace orvo
