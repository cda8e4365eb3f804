/*
 * Draws the account profile page, in which one section at a time is shown: the personal details
 * form, or a list of addresses or About me entries. setInputs brings in the section and the load
 * and save callbacks, load fetches a profile, and acceptProfile turns it into the form text and
 * two lists, each kept beside the loaded copy it is compared with. Edits stay in the page until
 * runSave sends one section and hands the returned profile back to acceptProfile. State changes
 * call changed(), which queues a single render for the turn. Code that resumes after a wait checks
 * that the page still exists before it touches a member.
 */
#include "ui/account_profile/account_profile_page.h"

#include "ui/account_pages/page_frame.h"

#include "core/text.h"
#include "services/control_plane/account_profile/account_profile_editor.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/account_pages/page_frame.h"
#include "ui/account_profile/account_profile_editors.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/home_tasks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace orvo {
namespace {

using design::Role;
using design::TextRole;
using Section = AccountProfileSection;

// Shared by load and acceptProfile, so a foreign profile reads the same whether it came from a
// load or a save.
const QString kOtherAccount = QStringLiteral("The profile belongs to a different account.");
// The number in this text is written out by hand and has to follow kNameMax.
const QString kLimitName = QStringLiteral("Use at most 80 characters without control characters.");
// These keys index both m_fields and m_fieldErrors and end up in the object names of the line
// edits, as in account-profile-first_name.
const QString kKeyFirst = QStringLiteral("first_name");
const QString kKeyLast = QStringLiteral("last_name");
const QString kKeyEmail = QStringLiteral("email");
const QString kKeyPhone = QStringLiteral("phone_number");
// Serves twice: as the typing limit of the two name fields and as the bound nameError applies to
// the trimmed text.
constexpr int kNameMax = 80;
constexpr int kEmailMax = 254;
constexpr int kPhoneMax = 64;
constexpr int kCardGap = 9;

// Holds bare pointers, which is fine as long as they point to string literals; a pointer into a
// temporary string would dangle once sectionTexts returns.
struct SectionTexts {
    const char *title;
    const char *subtitle;
};

SectionTexts sectionTexts(Section section)
{
    switch (section) {
    case Section::profile:
        return {"Profile", "Your account identity and contact details"};
    case Section::addresses:
        return {"Addresses", "Save useful delivery and location details for your bots"};
    case Section::aboutMe:
        return {"About me", "Share preferences that help your bots personalize their work"};
    }
    // Reached for a value outside the enum; empty strings give a blank header instead of a null
    // pointer.
    return {"", ""};
}

// Trims before it measures, so outer blanks neither rescue an empty name nor count toward the
// limit: 80 letters with a blank on both sides pass, 81 letters fail. The length is taken in code
// points, and the caller supplies the message for the empty case because that alone differs
// between first and last name.
std::optional<QString> nameError(const QString &text, const QString &emptyMessage)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return emptyMessage;
    if (text::codePointCount(trimmed) > kNameMax || text::containsControl(trimmed))
        return kLimitName;
    return std::nullopt;
}

QLabel *iconLabel(QStringView name, Role role, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The pixmap is rendered once, in the colour the role has at this moment; a label has to be
    // made again to show another colour.
    label->setPixmap(design::icon(name, design::color(role), size).pixmap(size, size));
    return label;
}

// A bordered card: a bold title, a description, an optional trailing element and the content.
QWidget *sectionCard(const QString &key, const QString &title, const QString &description,
                     QWidget *trailing, QVBoxLayout **content, QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(key);
    // A plain QWidget does not paint a style sheet background without this attribute, so the
    // card's fill and border depend on it.
    card->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(card, design::Variant::card);
    card->setAccessibleName(title);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(14);
    auto *top = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *heading = design::textLabel(title, TextRole::titleMedium, card);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    texts->addWidget(heading);
    texts->addWidget(design::textLabel(description, TextRole::bodySmall, card, nullptr,
                                       Role::muted));
    top->addLayout(texts, 1);
    // The trailing widget may arrive without a parent, as listCount makes it; from here on the
    // card owns it.
    if (trailing) {
        trailing->setParent(card);
        top->addWidget(trailing, 0, Qt::AlignTop);
    }
    column->addLayout(top);
    *content = new QVBoxLayout;
    (*content)->setSpacing(kCardGap);
    // The caller gets this inner layout through the out parameter and fills it afterwards. The
    // card's layout already owns it, so the caller must not delete it.
    column->addLayout(*content);
    return card;
}

QWidget *emptyHint(QStringView icon, const QString &title, const QString &text, QWidget *parent)
{
    auto *hint = new QWidget(parent);
    hint->setObjectName(QStringLiteral("account-empty-hint"));
    hint->setAccessibleName(title);
    auto *column = new QVBoxLayout(hint);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(6);
    column->addWidget(iconLabel(icon, Role::muted, 28, hint), 0, Qt::AlignHCenter);
    QLabel *heading = design::textLabel(title, TextRole::titleSmall, hint);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    QLabel *body = design::textLabel(text, TextRole::bodySmall, hint, nullptr, Role::muted);
    body->setAlignment(Qt::AlignHCenter);
    column->addWidget(body);
    return hint;
}

// The button has an icon and no text, so the tooltip doubles as the accessible name; without it a
// screen reader would have nothing to say.
QToolButton *cardButton(QStringView icon, const QString &tooltip, const QString &key,
                        bool enabled, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIcon(design::icon(icon, design::color(Role::muted), design::metrics::iconSize));
    design::setVariant(button, design::Variant::iconButton);
    button->setEnabled(enabled);
    return button;
}

// A rounded panel with the entry's label, its body (at most five lines) and edit and remove.
QWidget *editableCard(const QString &key, const QString &label, const QString &body,
                      bool enabled, std::function<void()> edit, std::function<void()> remove,
                      QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(key);
    card->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(card, design::Variant::panel);
    // The full body goes into the accessible name, even the lines cut from view below. replace
    // works in place, hence the copy of body, and the line breaks become blanks so that the name
    // stays on one line.
    card->setAccessibleName(label + QStringLiteral(", ") + QString(body).replace(u'\n', u' '));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *title = design::textLabel(label, TextRole::titleSmall, card);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    texts->addWidget(title);
    // A body of seven lines shows its first five, with the ellipsis put at the end of the fifth; a
    // body of exactly five is shown whole. Whether to cut is decided before mid() shortens the
    // list, since afterwards the size no longer tells.
    QStringList lines = body.split(QLatin1Char('\n'));
    const bool cut = lines.size() > 5;
    lines = lines.mid(0, 5);
    if (cut)
        lines.last() += QStringLiteral("…");
    QLabel *text = design::textLabel(lines.join(QLatin1Char('\n')), TextRole::bodySmall, card,
                                     nullptr, Role::muted);
    text->setObjectName(key + QStringLiteral("-body"));
    texts->addWidget(text);
    row->addLayout(texts, 1);
    QToolButton *editButton = cardButton(u"edit", QStringLiteral("Edit ") + label,
                                         key + QStringLiteral("-edit"), enabled, card);
    QToolButton *removeButton = cardButton(u"delete", QStringLiteral("Remove ") + label,
                                           key + QStringLiteral("-remove"), enabled, card);
    // The card is the context object, so both connections end with it when the card is drawn anew.
    QObject::connect(editButton, &QToolButton::clicked, card, std::move(edit));
    QObject::connect(removeButton, &QToolButton::clicked, card, std::move(remove));
    row->addWidget(editButton, 0, Qt::AlignTop);
    row->addWidget(removeButton, 0, Qt::AlignTop);
    return card;
}

QPushButton *listAddButton(const QString &text, const QString &key, bool enabled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setAccessibleName(text);
    button->setIcon(design::icon(u"add", design::color(Role::accent), design::metrics::iconSize));
    design::setVariant(button, design::Variant::outlinedButton);
    button->setEnabled(enabled);
    return button;
}

// Gives the count before the limit, for example "3/10" for three entries of ten.
QString listCountText(qsizetype count, int maximum)
{
    return QString::number(count) + QLatin1Char('/') + QString::number(maximum);
}

// Made without a parent because sectionCard adopts it as the trailing widget. The object name
// matters: renderSection finds the label by it and updates the number in place.
QLabel *listCount(qsizetype count, int maximum)
{
    QLabel *label = design::textLabel(listCountText(count, maximum), TextRole::labelSmall, nullptr,
                                      nullptr, Role::muted);
    label->setObjectName(QStringLiteral("account-list-count"));
    return label;
}

// The entries are shared pointers, so this compares identity and not content. An entry edited back
// to its old text is still a different entry and counts as a change, while restoring the loaded
// list makes both equal at once. Order counts too.
template <typename Entry> bool sameEntries(const QList<Entry> &a, const QList<Entry> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Wraps every value in a new pointer, so two calls on the same non-empty list give lists that
// sameEntries reports as different. For an unchanged working list, copy the result of one call, as
// setWorkingFacts does.
template <typename Value> QList<std::shared_ptr<const Value>> entriesOf(const QList<Value> &values)
{
    QList<std::shared_ptr<const Value>> entries;
    entries.reserve(values.size());
    for (const Value &value : values)
        entries.append(std::make_shared<const Value>(value));
    return entries;
}

// Copies the values out, so what is handed to a save does not follow later edits of the list. The
// entries must not be null.
template <typename Value> QList<Value> valuesOf(const QList<std::shared_ptr<const Value>> &entries)
{
    QList<Value> values;
    values.reserve(entries.size());
    for (const auto &entry : entries)
        values.append(*entry);
    return values;
}

// True when another entry than the one at `except` has the label, ignoring case and outer blanks.
template <typename Entry>
bool labelTaken(const QList<Entry> &entries, const QString &label, qsizetype except = -1)
{
    // With "Home" in the list, " home " counts as taken. An edit passes its own index as `except`,
    // so that an entry may keep its label; the default of -1 matches no index, which is right for
    // a new entry.
    const QString wanted = text::trimmed(label).toLower();
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (i != except && text::trimmed(entries[i]->label).toLower() == wanted)
            return true;
    return false;
}

} // namespace

// The names become parts of object names such as save-account-aboutMe, so a changed spelling here
// renames widgets that are looked up or styled by name. A value outside the enum gives an empty
// string.
QString accountProfileSectionName(AccountProfileSection section)
{
    switch (section) {
    case Section::profile:
        return QStringLiteral("profile");
    case Section::addresses:
        return QStringLiteral("addresses");
    case Section::aboutMe:
        return QStringLiteral("aboutMe");
    }
    return {};
}

namespace profile_rules {

std::optional<QString> firstNameError(const QString &text)
{
    return nameError(text, QStringLiteral("Enter your first name."));
}

std::optional<QString> lastNameError(const QString &text)
{
    return nameError(text, QStringLiteral("Enter your last name."));
}

// Emptiness is tested first so that a blank field asks for an address instead of calling it
// invalid. The text is trimmed as runSave trims it, so the checked text is the one sent.
std::optional<QString> emailError(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return QStringLiteral("Enter your email address.");
    if (!account_profile::validEmail(trimmed))
        return QStringLiteral("Enter a valid email address.");
    return std::nullopt;
}

std::optional<QString> phoneError(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    // The phone number is optional: a blank field passes without being checked for its form.
    if (trimmed.isEmpty() || account_profile::validPhone(trimmed))
        return std::nullopt;
    return QStringLiteral("Enter a valid phone number or leave it blank.");
}

} // namespace profile_rules

// --- Construction ----------------------------------------------------------------------------

AccountProfilePage::AccountProfilePage(QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_body(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("account-profile-page"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The stack holds three pages, the spinner, the failure view and the scrolled content, and
    // render picks one of them.
    auto *spinnerBox = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    auto *spinner = new design::ProgressIndicator(design::metrics::pageSpinnerSize, spinnerBox);
    spinner->setObjectName(QStringLiteral("account-profile-loading"));
    spinner->setAccessibleName(QStringLiteral("Loading"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_spinner = spinnerBox;
    m_failure = buildFailureView();

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("account-profile-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Needs no parent here, because setWidget further down gives it to the scroll area, which then
    // owns it.
    auto *holder = new QWidget;
    m_contentMargins = new QHBoxLayout(holder);
    m_content = new QWidget(holder);
    m_content->setObjectName(QStringLiteral("account-profile-content"));
    // On a wide window the content stops growing at this width; the margins around it are set by
    // updateLayoutForWidth.
    m_content->setMaximumWidth(kMaxContentWidth);
    m_contentMargins->addWidget(m_content, 1);
    m_contentColumn = new QVBoxLayout(m_content);
    m_contentColumn->setContentsMargins(0, 0, 0, 0);
    m_contentColumn->setSpacing(16);

    // The notice sits above both sections in the column, so an error is shown in the same place
    // whichever section is open.
    m_errorNotice = new QWidget(m_content);
    m_errorNotice->setObjectName(QStringLiteral("account-profile-error"));
    m_errorNotice->setAttribute(Qt::WA_StyledBackground);
    design::setVariant(m_errorNotice, design::Variant::errorBox);
    auto *errorRow = new QHBoxLayout(m_errorNotice);
    errorRow->setContentsMargins(14, 10, 14, 10);
    errorRow->addWidget(iconLabel(u"error", Role::errorBoxText, design::metrics::iconSize,
                                  m_errorNotice),
                        0, Qt::AlignTop);
    m_errorText = design::textLabel(QString(), TextRole::bodyMedium, m_errorNotice, nullptr,
                                    Role::errorBoxText);
    errorRow->addWidget(m_errorText, 1);
    m_errorNotice->hide();
    m_contentColumn->addWidget(m_errorNotice);
    m_profileSection = buildProfileForm();
    m_contentColumn->addWidget(m_profileSection);
    // One widget serves both lists. renderSection renames it and draws the parts of the section
    // that is open, while the profile form beside it is built once and merely hidden.
    m_listSection = new QWidget(m_content);
    auto *listColumn = new QVBoxLayout(m_listSection);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(16);
    m_listParts = std::make_unique<account_pages::PartsColumn>(m_listSection, listColumn);
    m_listSection->hide();
    m_contentColumn->addWidget(m_listSection);
    m_contentColumn->addStretch(1);
    // A timer of its own, not a posted call: a long list drawn over several turns yields to the
    // event loop's other timers between them.
    m_drawLater.setSingleShot(true);
    // An interval of zero fires as soon as the event loop has dealt with what is waiting, so
    // drawing goes on without an added delay.
    m_drawLater.setInterval(0);
    connect(&m_drawLater, &QTimer::timeout, this, [this] { renderSection(); });
    m_scroll->setWidget(holder);

    m_body->addWidget(m_spinner);
    m_body->addWidget(m_failure);
    m_body->addWidget(m_scroll);
    m_layout->addWidget(m_body, 1);
    // These three calls need what was built above: the header goes into m_layout, the width
    // decides the direction of m_nameRow and the margins of m_contentMargins, and render switches
    // between the pages of m_body.
    renderHeader();
    updateLayoutForWidth();
    render();
}

// Defaulted here and not in the class, because destroying m_listParts needs the complete
// PartsColumn type, which this file includes.
AccountProfilePage::~AccountProfilePage() = default;

// Runs inside the constructor, after m_body exists. The text label stays empty here; render fills
// it with the error of the last load each time this view is brought up.
QWidget *AccountProfilePage::buildFailureView()
{
    auto *view = new QWidget(m_body);
    view->setObjectName(QStringLiteral("account-profile-failure"));
    auto *outer = new QVBoxLayout(view);
    auto *block = new QWidget(view);
    block->setMaximumWidth(380);
    auto *column = new QVBoxLayout(block);
    column->setSpacing(12);
    column->addWidget(iconLabel(u"person", Role::muted, 40, block), 0, Qt::AlignHCenter);
    m_failureText = design::textLabel(QString(), TextRole::bodyMedium, block,
                                      "account-profile-failure-text");
    m_failureText->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_failureText);
    auto *retry = new QPushButton(QStringLiteral("Try again"), block);
    retry->setObjectName(QStringLiteral("account-profile-retry"));
    retry->setIcon(design::icon(u"refresh", design::color(Role::accent),
                                design::metrics::iconSize));
    design::setVariant(retry, design::Variant::outlinedButton);
    // The retry takes the same path as the first load, with the same guard, and works with
    // whatever inputs the page holds at the time of the click.
    connect(retry, &QPushButton::clicked, this,
            [this] { home_tasks::detach(load(), "loading the account profile again"); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    outer->addWidget(block, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return view;
}

// Builds the form once for the life of the page. The widgets are reused and not drawn again, so
// typed text and the cursor survive a redraw or a visit to another section.
QWidget *AccountProfilePage::buildProfileForm()
{
    auto *section = new QWidget(m_content);
    section->setObjectName(QStringLiteral("account-profile-section-profile"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_reminder = new QWidget(section);
    m_reminder->setObjectName(QStringLiteral("account-profile-reminder"));
    m_reminder->setAttribute(Qt::WA_StyledBackground);
    // The rule selects by object name, so the background and the rounded corners apply to the box
    // and are not inherited by the icon and text inside it.
    m_reminder->setStyleSheet(QStringLiteral("#account-profile-reminder { background: %1; "
                                             "border-radius: 12px; }")
                                  .arg(design::cssColor(Role::accent, 0.12)));
    auto *reminderRow = new QHBoxLayout(m_reminder);
    reminderRow->setContentsMargins(14, 12, 14, 12);
    reminderRow->addWidget(iconLabel(u"info", Role::accent, design::metrics::iconSize, m_reminder),
                           0, Qt::AlignTop);
    reminderRow->addWidget(
        design::textLabel(QStringLiteral("Complete your name and email to finish setting up your "
                                         "profile. Your bots can use these details to "
                                         "personalize their work."),
                          TextRole::bodyMedium, m_reminder),
        1);
    column->addWidget(m_reminder);

    QVBoxLayout *form = nullptr;
    QWidget *card = sectionCard(QStringLiteral("account-profile-card"),
                                QStringLiteral("Personal information"),
                                QStringLiteral("Your name and email help identify your account."),
                                nullptr, &form, section);
    // Makes a caption, a line edit, a hidden error line and an optional help text, and registers
    // the edit and its error under one key. It captures locals by reference and so may be called
    // just within this function; the slots it connects capture `this` alone, since they outlive
    // the call.
    const auto addField = [&](const QString &key, const QString &label, int maximum,
                              Qt::InputMethodHints hints, const QString &help) {
        auto *box = new QWidget(card);
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->setSpacing(4);
        auto *edit = new QLineEdit(box);
        edit->setObjectName(QStringLiteral("account-profile-") + key);
        edit->setAccessibleName(label);
        edit->setMaxLength(maximum);
        edit->setInputMethodHints(hints);
        QLabel *caption = design::textLabel(label, TextRole::fieldLabel, box);
        // Ties the caption to the edit, so that a shortcut in the caption would move the focus
        // there and assistive tools can relate the two.
        caption->setBuddy(edit);
        boxColumn->addWidget(caption);
        boxColumn->addWidget(edit);
        QLabel *error = design::textLabel(QString(), TextRole::bodySmall, box, nullptr,
                                          Role::softError);
        error->hide();
        boxColumn->addWidget(error);
        if (!help.isEmpty())
            boxColumn->addWidget(
                design::textLabel(help, TextRole::bodySmall, box, nullptr, Role::muted));
        // textChanged also fires for setText, so filling the form from a profile refreshes the
        // buttons as well, once for each field whose text really changes.
        connect(edit, &QLineEdit::textChanged, this, [this] { updateProfileActions(); });
        // Return on an untouched form does nothing. While a save runs the form still counts as
        // changed, and it is saveProfile that turns the second request away.
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (profileChanged())
                home_tasks::detach(saveProfile(), "saving the account profile");
        });
        m_fields.insert(key, edit);
        m_fieldErrors.insert(key, error);
        return box;
    };
    // A QBoxLayout and not a QHBoxLayout, so that updateLayoutForWidth can stack the two names
    // when the page is narrow.
    m_nameRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_nameRow->setSpacing(14);
    m_nameRow->addWidget(addField(kKeyFirst, QStringLiteral("First name"), kNameMax,
                                  Qt::ImhNone, {}),
                         1);
    m_nameRow->addWidget(addField(kKeyLast, QStringLiteral("Last name"), kNameMax, Qt::ImhNone,
                                  {}),
                         1);
    form->addLayout(m_nameRow);
    form->addWidget(addField(kKeyEmail, QStringLiteral("Email"), kEmailMax,
                             Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase, {}));
    form->addWidget(addField(kKeyPhone, QStringLiteral("Phone number (optional)"), kPhoneMax,
                             Qt::ImhDialableCharactersOnly,
                             QStringLiteral("Your bots can use this number while handling "
                                            "tasks.")));

    // The username is shown as plain text with a lock, as it is not editable here; render sets it
    // from the loaded profile.
    auto *login = new QWidget(card);
    login->setObjectName(QStringLiteral("account-profile-login"));
    auto *loginRow = new QHBoxLayout(login);
    loginRow->setContentsMargins(0, 6, 0, 0);
    auto *loginTexts = new QVBoxLayout;
    loginTexts->setSpacing(2);
    loginTexts->addWidget(design::textLabel(QStringLiteral("Login username"),
                                            TextRole::labelSmall, login, nullptr, Role::muted));
    m_username = design::textLabel(QString(), TextRole::bodyMedium, login,
                                   "account-profile-username");
    loginTexts->addWidget(m_username);
    loginRow->addLayout(loginTexts, 1);
    loginRow->addWidget(iconLabel(u"lock", Role::muted, design::metrics::iconSize, login));
    form->addWidget(login);
    column->addWidget(card);

    // This row is made once, before there is anything to save, hence `false`. The two out
    // parameters keep its buttons so that updateProfileActions can alter them later; the rows of
    // the list sections are made again instead.
    column->addWidget(actionRow(
        false, [this] { discardProfile(); },
        [this] { home_tasks::detach(saveProfile(), "saving the account profile"); },
        QStringLiteral("Save changes"), Section::profile, &m_profileSave, &m_profileDiscard));
    // The keyboard goes through the form in reading order.
    setTabOrder(m_fields.value(kKeyFirst), m_fields.value(kKeyLast));
    setTabOrder(m_fields.value(kKeyLast), m_fields.value(kKeyEmail));
    setTabOrder(m_fields.value(kKeyEmail), m_fields.value(kKeyPhone));
    // The buttons come last in the chain, so this has to follow the actionRow call that sets
    // m_profileDiscard and m_profileSave.
    setTabOrder(m_fields.value(kKeyPhone), m_profileDiscard);
    setTabOrder(m_profileDiscard, m_profileSave);
    return section;
}

// Builds a Discard and Save pair for the state at the time of the call. The row does not follow
// later changes by itself: the caller either keeps the buttons through the out parameters, which
// may be null, or makes a new row.
QWidget *AccountProfilePage::actionRow(bool changed, std::function<void()> discard,
                                       std::function<void()> save, const QString &saveLabel,
                                       AccountProfileSection section, QPushButton **saveOut,
                                       QPushButton **discardOut)
{
    auto *row = new QWidget(m_content);
    row->setObjectName(QStringLiteral("account-actions-") + accountProfileSectionName(section));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addStretch(1);
    auto *discardButton = new QPushButton(QStringLiteral("Discard"), row);
    discardButton->setObjectName(QStringLiteral("discard-account-") +
                                 accountProfileSectionName(section));
    design::setVariant(discardButton, design::Variant::textButton);
    discardButton->setVisible(changed);
    discardButton->setEnabled(!m_saving);
    // The row is the context, so a replaced row takes its connections with it. The same holds for
    // the save button.
    connect(discardButton, &QPushButton::clicked, row, std::move(discard));
    auto *saveButton = new QPushButton(m_saving ? QStringLiteral("Saving…") : saveLabel, row);
    saveButton->setObjectName(QStringLiteral("save-account-") +
                              accountProfileSectionName(section));
    saveButton->setProperty("saveLabel", saveLabel);
    design::setVariant(saveButton, design::Variant::filledButton);
    // Saving needs an unsaved change and no save already under way; Discard is hidden without a
    // change and disabled during a save.
    saveButton->setEnabled(changed && !m_saving);
    connect(saveButton, &QPushButton::clicked, row, std::move(save));
    line->addWidget(discardButton);
    line->addWidget(saveButton);
    if (saveOut)
        *saveOut = saveButton;
    if (discardOut)
        *discardOut = discardButton;
    return row;
}

// --- Inputs and layout -----------------------------------------------------------------------

void AccountProfilePage::setInputs(AccountProfilePageInputs inputs)
{
    // The old values have to be read before the move below overwrites them.
    const bool first = !m_hasInputs;
    const bool wasActive = m_inputs.active;
    const Section previous = m_inputs.section;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    // Loads when the page first becomes active or becomes active again. A section switch on an
    // active page loads nothing, so unsaved edits stay. The new inputs are already in place, which
    // load relies on, and the task runs up to its first wait before control returns, so m_loading
    // is set by the time render runs below and the spinner appears at once.
    if (m_inputs.active && (first || !wasActive))
        home_tasks::detach(load(), "loading the account profile");
    if (first || previous != m_inputs.section) {
        renderHeader();
        render();
    }
}

void AccountProfilePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayoutForWidth();
}

// Runs for every resize, so it does little: the two thresholds are independent of each other, and
// the direction of the name row is touched just when its threshold is crossed.
void AccountProfilePage::updateLayoutForWidth()
{
    const bool columns = width() >= kNameColumnsWidth;
    const bool wide = width() >= kWideMarginsWidth;
    if (columns != m_nameColumns) {
        m_nameColumns = columns;
        m_nameRow->setDirection(columns ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    m_wideMargins = wide;
    const int margin = wide ? kWideMargin : kNarrowMargin;
    m_contentMargins->setContentsMargins(margin, 8, margin, 32);
}

// A guard that was not supplied counts as one that fails, so a page without inputs neither loads
// nor saves.
bool AccountProfilePage::guardHolds() const
{
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

QLineEdit *AccountProfilePage::field(const QString &key) const
{
    // Gives a null pointer for a key that buildProfileForm did not register.
    return m_fields.value(key);
}

// --- Loading and accepting -------------------------------------------------------------------

QCoro::Task<> AccountProfilePage::load()
{
    // Leaves the state untouched when it cannot load, so a profile already shown stays as it is.
    if (!guardHolds() || !m_inputs.loadProfile)
        co_return;
    // The page may be deleted while the answer is awaited. The coroutine goes on all the same, and
    // this pointer tells it that `this` is gone.
    const QPointer<AccountProfilePage> self(this);
    // Numbers the loads so that the latest wins. If load 1 is still waiting when a retry starts
    // load 2, the answer to 1 finds the counter at 2 and is dropped, whatever order the answers
    // come in.
    const std::int64_t generation = ++m_loadGeneration;
    m_loading = true;
    m_error.reset();
    // Dropping the profile also gives up unsaved edits: the changed tests are false without one,
    // and acceptProfile refills all sections after a load.
    m_profile.reset();
    changed();
    std::exception_ptr failure;
    std::optional<AccountProfile> loaded;
    try {
        QCoro::Task<AccountProfile> loading = m_inputs.loadProfile();
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer has to be tested first, since the other two conditions read members. An outdated
    // load leaves m_loading alone, because the newer load is the one to clear it.
    if (!self || !guardHolds() || generation != m_loadGeneration)
        co_return;
    // A profile of another account is turned into a failure here, so it takes the same way out as
    // a failed request and none of its data reaches the form.
    if (loaded && loaded->username != m_inputs.username) {
        loaded.reset();
        failure = std::make_exception_ptr(ControlPlaneException(kOtherAccount));
    }
    m_loading = false;
    if (loaded) {
        // No section is named, which marks this as a load: all sections are reset and
        // onProfileSaved is not called.
        acceptProfile(*loaded, std::nullopt);
    } else {
        m_error = failureMessage(failure, QStringLiteral("Could not load your account profile."));
        changed();
    }
}

// Each setText may run updateProfileActions, which compares with m_profile, so the caller sets
// m_profile to the same profile beforehand. Error messages from an earlier check are cleared
// because they spoke of the replaced text.
void AccountProfilePage::fillForm(const AccountProfile &profile)
{
    m_fields.value(kKeyFirst)->setText(profile.firstName);
    m_fields.value(kKeyLast)->setText(profile.lastName);
    m_fields.value(kKeyEmail)->setText(profile.email);
    // A missing phone number is shown as an empty field, and profileChanged reads it the same way;
    // if the two differed, a fresh form would count as changed.
    m_fields.value(kKeyPhone)->setText(profile.phoneNumber.value_or(QString()));
    for (auto it = m_fieldErrors.cbegin(); it != m_fieldErrors.cend(); ++it)
        setFieldError(it.key(), std::nullopt);
}

void AccountProfilePage::setWorkingFacts(const AccountProfile &profile)
{
    m_loadedFacts = entriesOf(profile.aboutMe);
    // Copies the list of pointers and not the entries, so both lists hold the same objects and
    // factsChanged is false right after.
    m_facts = m_loadedFacts;
}

void AccountProfilePage::setWorkingAddresses(const AccountProfile &profile)
{
    m_loadedAddresses = entriesOf(profile.addresses);
    // As with the facts, the shared pointers are what makes the section count as unchanged.
    m_addresses = m_loadedAddresses;
}

// A load resets every section. A save resets its own section, and the others only when they
// hold no unsaved edit: edits typed elsewhere survive and are measured against the new profile.
void AccountProfilePage::acceptProfile(const AccountProfile &profile,
                                       std::optional<AccountProfileSection> saved)
{
    // A foreign profile is refused before anything is replaced, so the loaded profile and the
    // unsaved edits stay and just the notice appears.
    if (profile.username != m_inputs.username) {
        m_error = kOtherAccount;
        changed();
        return;
    }
    // The three flags have to be worked out before m_profile and the loaded lists are replaced,
    // because the changed tests compare with the old ones. Say a first name has been typed and the
    // addresses are saved: keepForm is true and the name stays, while the addresses are taken anew
    // from the answer.
    const bool keepForm = saved && saved != Section::profile && profileChanged();
    const bool keepFacts = saved && saved != Section::aboutMe && factsChanged();
    const bool keepAddresses = saved && saved != Section::addresses && addressesChanged();
    m_profile = profile;
    if (!keepForm)
        fillForm(profile);
    // Just the loaded copy moves on; the edited list stays. As entriesOf makes new pointers, a
    // non-empty edited list still counts as changed, even where its content now equals the
    // profile.
    if (keepFacts)
        m_loadedFacts = entriesOf(profile.aboutMe);
    else
        setWorkingFacts(profile);
    if (keepAddresses)
        m_loadedAddresses = entriesOf(profile.addresses);
    else
        setWorkingAddresses(profile);
    m_error.reset();
    changed();
    // Told last, when the page already holds the new profile, and just for saves. In runSave this
    // happens before m_saving is cleared.
    if (saved && m_inputs.onProfileSaved)
        m_inputs.onProfileSaved(profile);
}

// --- Changed tests and discards --------------------------------------------------------------

bool AccountProfilePage::profileChanged() const
{
    if (!m_profile)
        return false;
    // The typed text is trimmed as it would be on saving, so "Ann " against a loaded "Ann" is no
    // change and Save stays disabled.
    const auto differs = [&](const QString &key, const QString &loaded) {
        return text::trimmed(m_fields.value(key)->text()) != loaded;
    };
    return differs(kKeyFirst, m_profile->firstName) || differs(kKeyLast, m_profile->lastName) ||
           differs(kKeyEmail, m_profile->email) ||
           differs(kKeyPhone, m_profile->phoneNumber.value_or(QString()));
}

bool AccountProfilePage::factsChanged() const
{
    // Without a profile there is nothing to compare with, so the answer is false whatever the
    // lists hold.
    return m_profile && !sameEntries(m_facts, m_loadedFacts);
}

bool AccountProfilePage::addressesChanged() const
{
    return m_profile && !sameEntries(m_addresses, m_loadedAddresses);
}

void AccountProfilePage::discardProfile()
{
    if (!m_profile)
        return;
    // Goes back to the profile held in memory, without a request; the field errors go away with
    // the text.
    fillForm(*m_profile);
    m_error.reset();
    changed();
}

void AccountProfilePage::discardFacts()
{
    // Takes back the very pointers that were loaded, so the section counts as unchanged again. It
    // works at any time, even on an empty list.
    m_facts = m_loadedFacts;
    m_error.reset();
    changed();
}

void AccountProfilePage::discardAddresses()
{
    m_addresses = m_loadedAddresses;
    m_error.reset();
    changed();
}

// --- Saving ----------------------------------------------------------------------------------

void AccountProfilePage::setFieldError(const QString &key, const std::optional<QString> &message)
{
    // The key has to be one that buildProfileForm registered, as the looked-up pointers are used
    // without a test. The message is also set as the field's accessible description, since a
    // screen reader on the edit would not read the label below it; no message clears and hides
    // both.
    QLabel *label = m_fieldErrors.value(key);
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
    m_fields.value(key)->setAccessibleDescription(message.value_or(QString()));
}

bool AccountProfilePage::validateForm()
{
    // Pairs each field with its rule as a plain function pointer, so a new field needs an entry
    // here to be checked.
    const QList<std::pair<QString, std::optional<QString> (*)(const QString &)>> rules = {
        {kKeyFirst, &profile_rules::firstNameError},
        {kKeyLast, &profile_rules::lastNameError},
        {kKeyEmail, &profile_rules::emailError},
        {kKeyPhone, &profile_rules::phoneError},
    };
    bool valid = true;
    for (const auto &[key, rule] : rules) {
        // The rule runs for every field, even after one has failed, so that all messages show at
        // once and those of corrected fields are cleared.
        const std::optional<QString> message = rule(m_fields.value(key)->text());
        setFieldError(key, message);
        valid = valid && !message;
    }
    return valid;
}

QCoro::Task<> AccountProfilePage::saveProfile()
{
    // runSave makes the same tests, but they are needed here too: without them a request that
    // cannot start would still check the form and change its messages.
    if (m_saving || !m_profile || !guardHolds())
        co_return;
    if (!validateForm())
        co_return;
    QCoro::Task<> saving = runSave(Section::profile);
    co_await std::move(saving);
}

// The lists have no form to check, so the save goes straight to runSave, which does the guarding.
QCoro::Task<> AccountProfilePage::saveFacts()
{
    QCoro::Task<> saving = runSave(Section::aboutMe);
    co_await std::move(saving);
}

QCoro::Task<> AccountProfilePage::saveAddresses()
{
    QCoro::Task<> saving = runSave(Section::addresses);
    co_await std::move(saving);
}

QCoro::Task<> AccountProfilePage::runSave(AccountProfileSection section)
{
    // Shared by all three sections, so one save at a time runs for the whole page. A call that
    // comes during a save is dropped and not queued.
    if (m_saving || !m_profile || !guardHolds())
        co_return;
    if ((section == Section::profile && !m_inputs.saveProfile) ||
        (section == Section::addresses && !m_inputs.saveAddresses) ||
        (section == Section::aboutMe && !m_inputs.saveFacts))
        co_return;
    const QPointer<AccountProfilePage> self(this);
    QString fallback;
    // Called on the spot to pick the request and its failure text together. It is an ordinary
    // function that returns a task, not a coroutine, so its captured references are not kept past
    // the call. The texts and lists are read here, before the wait, so the request holds what the
    // user saw when saving.
    QCoro::Task<AccountProfile> saving = [&]() -> QCoro::Task<AccountProfile> {
        switch (section) {
        case Section::profile:
            fallback = QStringLiteral("Could not save your account profile.");
            return m_inputs.saveProfile(text::trimmed(m_fields.value(kKeyFirst)->text()),
                                        text::trimmed(m_fields.value(kKeyLast)->text()),
                                        text::trimmed(m_fields.value(kKeyEmail)->text()),
                                        text::trimmed(m_fields.value(kKeyPhone)->text()));
        case Section::addresses:
            fallback = QStringLiteral("Could not save your addresses.");
            return m_inputs.saveAddresses(valuesOf(m_addresses));
        // Leaves the switch so that the code after it returns the About me request, which gives
        // the function a return on every path.
        case Section::aboutMe:
            break;
        }
        fallback = QStringLiteral("Could not save About me.");
        return m_inputs.saveFacts(valuesOf(m_facts));
    }();
    // No wait lies between the guard at the top and this line, so a second click handled
    // afterwards finds the flag set.
    m_saving = true;
    m_error.reset();
    changed();
    std::exception_ptr failure;
    std::optional<AccountProfile> saved;
    try {
        saved = co_await std::move(saving);
    } catch (...) {
        // The exception is kept and turned into a message further down, once it is certain that
        // the page still exists.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // When the inputs have stopped being current, the answer and any error are dropped, but
    // m_saving is still cleared below so that the controls work again. After a failure the edits
    // stay as they were and can be saved again.
    if (guardHolds()) {
        if (saved)
            acceptProfile(*saved, section);
        else
            m_error = failureMessage(failure, fallback);
    }
    // acceptProfile has already queued a drawing, but that runs in a later turn, so it sees this
    // flag cleared and no drawing shows the new profile as still being saved.
    m_saving = false;
    changed();
}

// --- The lists -------------------------------------------------------------------------------

QCoro::Task<> AccountProfilePage::addFact()
{
    // The button is disabled in these cases too; this covers a call that arrives before the page
    // has been drawn again.
    if (m_saving || m_facts.size() >= kMaxFacts)
        co_return;
    const QPointer<AccountProfilePage> self(this);
    QCoro::Task<std::optional<AccountFact>> asking = FactEditorDialog::ask(this, std::nullopt);
    const std::optional<AccountFact> fact = co_await std::move(asking);
    // No fact means that the editor was cancelled, which leaves an earlier error in place.
    if (!fact || !self)
        co_return;
    // Tested after the editor has closed, so a taken label gives up the new entry: the list stays
    // as it is and the notice explains why.
    if (labelTaken(m_facts, fact->label)) {
        m_error = QStringLiteral("About me labels must be unique.");
    } else {
        // The new list keeps the pointers of the old entries, so just the added one differs from
        // the loaded list. Discard can then go back to m_loadedFacts, which is not touched.
        QList<FactEntry> next = m_facts;
        next.append(std::make_shared<const AccountFact>(*fact));
        m_facts = std::move(next);
        m_error.reset();
    }
    changed();
}

QCoro::Task<> AccountProfilePage::editFact(int index)
{
    if (m_saving || index < 0 || index >= m_facts.size())
        co_return;
    const QPointer<AccountProfilePage> self(this);
    // Holding the pointer does more than give the editor its text: the entry stays alive during
    // the wait, so no new entry can come to lie at its address and the identity test below can be
    // relied on.
    const FactEntry editing = m_facts[index];
    QCoro::Task<std::optional<AccountFact>> asking = FactEditorDialog::ask(this, *editing);
    const std::optional<AccountFact> fact = co_await std::move(asking);
    if (!fact || !self)
        co_return;
    // The list may not have changed meanwhile (the editor is modal), but the index is checked.
    if (index >= m_facts.size() || m_facts[index] != editing)
        co_return;
    if (labelTaken(m_facts, fact->label, index)) {
        m_error = QStringLiteral("About me labels must be unique.");
    } else {
        QList<FactEntry> next = m_facts;
        // Entries are const and shared with the loaded list, so an edit puts a new object in place
        // of the old one; writing into the old one would change the loaded copy too. Confirming
        // without a change therefore still marks the section as unsaved.
        next[index] = std::make_shared<const AccountFact>(*fact);
        m_facts = std::move(next);
        m_error.reset();
    }
    changed();
}

void AccountProfilePage::removeFact(int index)
{
    if (m_saving || index < 0 || index >= m_facts.size())
        return;
    QList<FactEntry> next = m_facts;
    // The entries behind this one move up: after index 1 of three is removed, the former index 2
    // is at 1. The cards bind their index when they are made, so they have to be drawn again,
    // which changed() below sees to.
    next.removeAt(index);
    m_facts = std::move(next);
    m_error.reset();
    changed();
}

QCoro::Task<> AccountProfilePage::addAddress()
{
    // At the limit the call ends without a message, since the add button is already disabled by
    // then.
    if (m_saving || m_addresses.size() >= kMaxAddresses)
        co_return;
    const QPointer<AccountProfilePage> self(this);
    QCoro::Task<std::optional<AccountAddress>> asking =
        AddressEditorDialog::ask(this, std::nullopt);
    const std::optional<AccountAddress> address = co_await std::move(asking);
    if (!address || !self)
        co_return;
    // Labels are compared within the addresses alone; an About me entry may have the same label.
    if (labelTaken(m_addresses, address->label)) {
        m_error = QStringLiteral("Address labels must be unique.");
    } else {
        QList<AddressEntry> next = m_addresses;
        next.append(std::make_shared<const AccountAddress>(*address));
        m_addresses = std::move(next);
        m_error.reset();
    }
    changed();
}

QCoro::Task<> AccountProfilePage::editAddress(int index)
{
    if (m_saving || index < 0 || index >= m_addresses.size())
        co_return;
    const QPointer<AccountProfilePage> self(this);
    // Keeps the edited address alive, so that the comparison by pointer after the wait cannot
    // mistake another address for it.
    const AddressEntry editing = m_addresses[index];
    QCoro::Task<std::optional<AccountAddress>> asking = AddressEditorDialog::ask(this, *editing);
    const std::optional<AccountAddress> address = co_await std::move(asking);
    if (!address || !self)
        co_return;
    // The edit is dropped without a notice when the position now holds another address or none.
    if (index >= m_addresses.size() || m_addresses[index] != editing)
        co_return;
    if (labelTaken(m_addresses, address->label, index)) {
        m_error = QStringLiteral("Address labels must be unique.");
    } else {
        QList<AddressEntry> next = m_addresses;
        next[index] = std::make_shared<const AccountAddress>(*address);
        m_addresses = std::move(next);
        m_error.reset();
    }
    changed();
}

void AccountProfilePage::removeAddress(int index)
{
    if (m_saving || index < 0 || index >= m_addresses.size())
        return;
    QList<AddressEntry> next = m_addresses;
    // Removes it from the working list alone; the saved addresses change when the section is
    // saved, and Discard brings it back.
    next.removeAt(index);
    m_addresses = std::move(next);
    m_error.reset();
    changed();
}

// --- Drawing ---------------------------------------------------------------------------------

void AccountProfilePage::changed()
{
    // Several changes in one turn of the event loop are drawn once.
    if (m_renderQueued)
        return;
    // The flag is set until the queued drawing starts. The page is the timer's context object, so
    // nothing is drawn if it is deleted first.
    m_renderQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so that a change made while render runs queues another drawing
        // instead of being lost.
        m_renderQueued = false;
        render();
    });
}

// Makes a new header for the current section instead of altering the old one, so it is called just
// from the constructor and when the section changes, not for every drawing.
void AccountProfilePage::renderHeader()
{
    const SectionTexts texts = sectionTexts(m_inputs.section);
    auto *header = new CalmHeader(QString::fromUtf8(texts.title), QString::fromUtf8(texts.subtitle),
                                  nullptr, this);
    header->setObjectName(QStringLiteral("account-profile-header"));
    if (m_header) {
        // The layout hands back the old header's item, which is the caller's to free.
        delete m_layout->replaceWidget(m_header, header);
        // Deleted later and not at once, as the old header may still have events waiting or be on
        // the call stack.
        m_header->deleteLater();
    } else {
        m_layout->insertWidget(0, header);
    }
    m_header = header;
}

void AccountProfilePage::render()
{
    // The order sets the priority: a running load hides everything else, then a missing profile
    // shows the failure view, and just with a profile is the content drawn. The same m_error thus
    // fills the failure view without a profile and becomes a notice above the content with one.
    if (m_loading) {
        m_body->setCurrentWidget(m_spinner);
        return;
    }
    if (!m_profile) {
        m_failureText->setText(m_error.value_or(QStringLiteral("Could not load your account profile.")));
        m_body->setCurrentWidget(m_failure);
        return;
    }
    m_body->setCurrentWidget(m_scroll);
    m_errorNotice->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    m_username->setText(m_profile->username);
    m_reminder->setVisible(!m_profile->profileComplete);
    // Needed although typing refreshes the buttons as well: a save that starts or ends changes
    // them without any change of text.
    updateProfileActions();
    renderSection();
}

// Runs for each change of the text, so it alters the existing widgets and draws nothing anew. The
// fields are read-only during a save, so nothing can be typed that the returned profile would
// overwrite; they can still be selected and copied.
void AccountProfilePage::updateProfileActions()
{
    const bool changedNow = profileChanged();
    m_profileDiscard->setVisible(changedNow);
    m_profileDiscard->setEnabled(!m_saving);
    m_profileSave->setText(m_saving ? QStringLiteral("Saving…") : QStringLiteral("Save changes"));
    m_profileSave->setEnabled(changedNow && !m_saving);
    for (QLineEdit *edit : std::as_const(m_fields))
        edit->setReadOnly(m_saving);
}

void AccountProfilePage::renderSection()
{
    // Whoever called, this call does the work now, so a continuation still waiting from an earlier
    // drawing is cancelled; with another section open, it would be out of date.
    m_drawLater.stop();
    const bool profileShown = m_inputs.section == Section::profile;
    m_profileSection->setVisible(profileShown);
    if (profileShown) {
        m_listSection->hide();
        return;
    }
    const bool aboutMe = m_inputs.section == Section::aboutMe;
    // The shared widget takes the name of the section it shows, for example
    // account-profile-section-addresses.
    m_listSection->setObjectName(QStringLiteral("account-profile-section-") +
                                 accountProfileSectionName(m_inputs.section));
    m_listSection->show();
    // A control that had the focus in a card made again takes it back once the cards are in.
    const bool finished = m_listParts->draw(m_saving, [this, aboutMe](account_pages::PageParts &parts) {
        if (aboutMe)
            aboutMeParts(parts);
        else
            addressesParts(parts);
    });
    // Worked out from the working list and not the loaded one, so the number moves with unsaved
    // additions and removals.
    const QString count = aboutMe ? listCountText(m_facts.size(), kMaxFacts)
                                  : listCountText(m_addresses.size(), kMaxAddresses);
    for (QLabel *label : m_listSection->findChildren<QLabel *>(QStringLiteral("account-list-count")))
        label->setText(count);
    // An unfinished list is continued by calling this function again in a later turn, until draw
    // reports that it is done.
    if (!finished)
        m_drawLater.start();
}

// Describes either list as parts with a key and a signature: the signature gathers the values a
// part is drawn from, so a value shown in a part but left out of it could go stale on screen. The
// builders refer to `look` and `act`, which belong to the caller, so they may run just while that
// caller is active.
void AccountProfilePage::listSectionParts(account_pages::PageParts &parts,
                                          const ListSectionLook &look, const ListSectionActions &act)
{
    using account_pages::signature;
    const bool enabled = !m_saving;
    parts.addList(
        // The count follows in place (renderSection): a list made again for each added or
        // removed entry would make every card again.
        look.cardKey, QString(),
        [&look](QVBoxLayout *column, QWidget *part) {
            QVBoxLayout *list = nullptr;
            column->addWidget(sectionCard(look.cardKey, look.title, look.description,
                                          listCount(look.count, look.maximum), &list, part));
            return list;
        },
        [&](account_pages::PageParts &rows) {
            // The hint is a row among the others with its own key, so it disappears as soon as
            // there is an entry.
            if (look.count == 0)
                rows.add(look.emptyKey, QString(), [&look](QVBoxLayout *column, QWidget *part) {
                    column->addWidget(
                        emptyHint(look.emptyIcon, look.emptyTitle, look.emptyText, part));
                });
            for (int i = 0; i < look.count; ++i) {
                const auto [label, body] = look.entry(i);
                // The key goes by position, such as account-fact-0. After a removal the next entry
                // takes over the key, and its different label or body changes the signature.
                const QString key = look.entryKeyPrefix + QString::number(i);
                // `enabled` is part of the signature because the edit and remove buttons are set
                // from it when the card is made, so the cards follow the start and end of a save.
                rows.add(key, signature({label, body, QString::number(enabled)}),
                         [&act, key, label, body, enabled, i](QVBoxLayout *column, QWidget *part) {
                             column->addWidget(editableCard(
                                 key, label, body, enabled, [edit = act.edit, i] { edit(i); },
                                 [remove = act.remove, i] { remove(i); }, part));
                         });
            }
            // The button stays in place at the limit and is merely disabled; removing an entry
            // makes it usable again.
            const bool addable = enabled && look.count < look.maximum;
            rows.add(look.addKey, signature({QString::number(addable)}),
                     [&look, &act, addable](QVBoxLayout *column, QWidget *part) {
                         QPushButton *add = listAddButton(look.addText, look.addKey, addable, part);
                         // The slot is copied into the connection, as the button outlives `act`.
                         // The button is its own context, so the connection ends with it.
                         connect(add, &QPushButton::clicked, add, act.add);
                         column->addWidget(add, 0, Qt::AlignLeft);
                     });
        });
    // The row's buttons depend on exactly these two values, so typing or adding further entries to
    // an already changed list leaves the row as it is.
    parts.add(look.actionsKey,
              signature({QString::number(act.changed), QString::number(m_saving)}),
              [this, &look, &act](QVBoxLayout *column, QWidget *) {
                  column->addWidget(actionRow(act.changed, act.discard, act.save, look.saveText,
                                              act.section));
              });
}

void AccountProfilePage::aboutMeParts(account_pages::PageParts &parts)
{
    // The callbacks below are copied into buttons and run long after this function has returned,
    // so they hold a guarded pointer and do nothing once the page is gone.
    const QPointer<AccountProfilePage> self(this);
    ListSectionLook look;
    look.cardKey = QStringLiteral("account-about-me-card");
    look.title = QStringLiteral("About me");
    look.description = QStringLiteral("These details are shared with all bots on your account to "
                                      "help them personalize their work. For example, add dietary "
                                      "preferences or your time zone.");
    look.emptyKey = QStringLiteral("account-facts-empty");
    look.emptyIcon = u"notes";
    look.emptyTitle = QStringLiteral("Nothing here yet");
    look.emptyText =
        QStringLiteral("Add a preference such as “Dietary preferences” or “Time zone”.");
    look.entryKeyPrefix = QStringLiteral("account-fact-");
    look.addKey = QStringLiteral("add-account-fact");
    look.addText = QStringLiteral("Add detail");
    look.count = m_facts.size();
    look.maximum = kMaxFacts;
    look.actionsKey = QStringLiteral("account-actions-aboutMe");
    look.saveText = QStringLiteral("Save About me");
    // Captures the page directly, unlike the click callbacks, because it is read while the parts
    // are described and not kept by a widget.
    look.entry = [this](int i) { return std::pair{m_facts[i]->label, m_facts[i]->value}; };
    ListSectionActions act;
    act.section = Section::aboutMe;
    // A snapshot for this drawing. It stays right because every change to the list goes through
    // changed(), which leads back here.
    act.changed = factsChanged();
    act.edit = [self](int i) {
        if (self)
            home_tasks::detach(self->editFact(i), "editing an About me detail");
    };
    act.remove = [self](int i) {
        if (self)
            self->removeFact(i);
    };
    act.add = [self] {
        if (self)
            home_tasks::detach(self->addFact(), "adding an About me detail");
    };
    act.discard = [self] {
        if (self)
            self->discardFacts();
    };
    // The click starts the save and returns at once; the detached task carries on by itself, and
    // the text names it.
    act.save = [self] {
        if (self)
            home_tasks::detach(self->saveFacts(), "saving About me");
    };
    listSectionParts(parts, look, act);
}

// The counterpart of aboutMeParts for addresses. The keys differ between the two, so a part of one
// list cannot be taken for a part of the other in the column they share.
void AccountProfilePage::addressesParts(account_pages::PageParts &parts)
{
    const QPointer<AccountProfilePage> self(this);
    ListSectionLook look;
    look.cardKey = QStringLiteral("account-addresses-card");
    look.title = QStringLiteral("Saved addresses");
    look.description = QStringLiteral(
        "Addresses are shared with your account bots when they help with a task.");
    look.emptyKey = QStringLiteral("account-addresses-empty");
    look.emptyIcon = u"location_on";
    look.emptyTitle = QStringLiteral("No addresses yet");
    look.emptyText = QStringLiteral("Add a home, work, or other address for your bots to use.");
    look.entryKeyPrefix = QStringLiteral("account-address-");
    look.addKey = QStringLiteral("add-account-address");
    look.addText = QStringLiteral("Add address");
    look.count = m_addresses.size();
    look.maximum = kMaxAddresses;
    look.actionsKey = QStringLiteral("account-actions-addresses");
    look.saveText = QStringLiteral("Save addresses");
    // The body is put together from the address fields, so a changed field that shows in it also
    // changes the card's signature. The index has to lie below look.count.
    look.entry = [this](int i) {
        return std::pair{m_addresses[i]->label, profile_editor_rules::addressBody(*m_addresses[i])};
    };
    ListSectionActions act;
    act.section = Section::addresses;
    act.changed = addressesChanged();
    act.edit = [self](int i) {
        if (self)
            home_tasks::detach(self->editAddress(i), "editing an address");
    };
    act.remove = [self](int i) {
        if (self)
            self->removeAddress(i);
    };
    act.add = [self] {
        if (self)
            home_tasks::detach(self->addAddress(), "adding an address");
    };
    act.discard = [self] {
        if (self)
            self->discardAddresses();
    };
    // Sends the whole working list and not just the changed entries, so additions, edits and
    // removals are saved in one request.
    act.save = [self] {
        if (self)
            home_tasks::detach(self->saveAddresses(), "saving the addresses");
    };
    listSectionParts(parts, look, act);
}

} // namespace orvo
