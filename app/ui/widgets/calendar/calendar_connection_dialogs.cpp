/*
 * Runs the flows that connect a calendar source, share this Mac's calendars or stop sharing them,
 * along with the modal dialogs these flows ask through. The main flow opens the provider choice,
 * and the id it returns leads to browser sign-in, to the CalDAV or ICS form, or to the Mac
 * calendar picker. The dialogs share one base class, whose completion carries either the answer or
 * none for a cancel. Since a widget or controller can be destroyed while a flow waits, the
 * coroutines hold them in QPointers and test those they still need after a wait. Exceptions from
 * the controllers travel up to the public flows, which turn them into a transient notice.
 */
#include "ui/widgets/calendar/calendar_connection_dialogs.h"

#include "core/completion.h"
#include "core/ignored_failure.h"
#include "core/text.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"
#include "ui/widgets/calendar/calendar_choice_dialog.h"
#include "ui/widgets/calendar/calendar_dot.h"
#include "ui/widgets/calendar/mac_access_dialog.h"
#include "ui/widgets/transient_notice.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace m = dialogs::metrics;

constexpr int kConnectionDialogWidth = 420;
constexpr int kPickerWidth = 440;
constexpr int kPickerHeight = 380;
constexpr int kNoticeMs = 4000;
constexpr int kDialogNoticeInset = 16;
// Used twice with different units: as the name field's maximum length, which Qt counts in UTF-16
// units, and as the limit in UTF-8 bytes at validation. A name of 120 "é" fits the field but is
// 240 bytes, so submitting it is refused.
constexpr int kNameBytes = 120;
constexpr int kUrlBytes = 4096;
constexpr int kUsernameBytes = 512;
constexpr int kPasswordBytes = 4096;
constexpr int kIconSize = 22;
// iCloud's public CalDAV service.
const char kICloudCalDav[] = "https://caldav.icloud.com/";

void notice(QWidget *view, const QString &text)
{
    showTransientNotice(view, text, kNoticeMs, kDialogNoticeInset);
}

QLabel *dialogTextLabel(const QString &text, design::TextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like HTML. Some texts
    // come from outside this code, such as a provider's unavailable reason or a calendar source,
    // so they are shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, role);
    return label;
}

QPushButton *actionButton(const QString &key, const QString &label, design::Variant variant,
                          QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(key);
    button->setAccessibleName(label);
    // A push button inside a QDialog is auto-default unless told otherwise, and would then take
    // Enter whenever it has the focus. With this off, Enter belongs to the button that addAction
    // marks as default, if there is one.
    button->setAutoDefault(false);
    design::setVariant(button, variant);
    return button;
}

// The frame every connection dialog shares: the dark dialog surface, a title, the content and
// the actions at the bottom right. Escape (reject) completes with none.
template <typename Result> class ConnectionDialog : public QDialog {
public:
    // A class template cannot carry Q_OBJECT, so the dialogs declare no signals or slots of their
    // own and connect their buttons to lambdas. The content and action layouts are created here,
    // which lets a derived constructor use content() and addAction() straight away.
    ConnectionDialog(const QString &key, const QString &title, QWidget *parent) : QDialog(parent)
    {
        setObjectName(key);
        setWindowTitle(title);
        setAccessibleName(title);
        setModal(true);
        design::setVariant(this, design::Variant::dialog);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(m::padding, m::padding, m::padding, m::padding);
        layout->setSpacing(m::gap);
        layout->addWidget(dialogTextLabel(title, design::TextRole::dialogTitle, this));
        m_content = new QVBoxLayout;
        m_content->setSpacing(m::gap);
        // The stretch gives spare height to the content, which keeps the row of actions at the
        // bottom.
        layout->addLayout(m_content, 1);
        m_actions = new QHBoxLayout;
        m_actions->addStretch(1);
        layout->addLayout(m_actions);
    }
    // Covers a dialog that goes away without an answer, for instance when its parent window is
    // destroyed while it is open: the flow waiting on result() gets none. After finish() or
    // reject() the completion already has its answer when this runs.
    ~ConnectionDialog() override { m_result.complete(std::nullopt); }

    // Hides QDialog::result(), which returns the int code of accept or reject. Callers here wait
    // for the typed answer instead.
    QCoro::Task<std::optional<Result>> result() const { return m_result.wait(); }

    void reject() override
    {
        // Completed before the base call, because that closes the dialog and, with
        // WA_DeleteOnClose set, leads to its deletion.
        m_result.complete(std::nullopt);
        QDialog::reject();
    }

protected:
    QVBoxLayout *content() const { return m_content; }
    // Buttons appear from left to right in the order of the calls. A filled button also becomes
    // the default one that Enter presses, so a dialog should add at most one of them.
    QPushButton *addAction(const QString &key, const QString &label, design::Variant variant)
    {
        QPushButton *button = actionButton(key, label, variant, this);
        m_actions->addWidget(button);
        if (variant == design::Variant::filledButton)
            button->setDefault(true);
        return button;
    }
    // The only way to a result other than none. The value goes in before accept(), since closing
    // leads to the destructor, which completes with none. Values that come from widgets must be
    // read before this call, as done() may clear them.
    void finish(Result value)
    {
        m_result.complete(std::move(value));
        QDialog::accept();
    }

private:
    QVBoxLayout *m_content = nullptr;
    QHBoxLayout *m_actions = nullptr;
    Completion<std::optional<Result>> m_result;
};

// --- the provider choice ----------------------------------------------------------------------

struct ProviderRowSpec {
    // Serves both as the dialog's result and as the end of the row's object name. For the server's
    // rows it must equal the id of an AccountCalendarProvider, and the flows compare against the
    // same strings.
    QString id;
    QString title;
    QString icon;
    QString subtitle;
};

// The result is the id of the row clicked: "mac", "google", "caldav" or "ics". Close and Escape
// give none.
class CalendarProviderDialog final : public ConnectionDialog<QString> {
public:
    CalendarProviderDialog(const QList<AccountCalendarProvider> &providers, bool macSharing,
                           QWidget *parent)
        : ConnectionDialog(QStringLiteral("calendar-provider-dialog"), QStringLiteral("Add calendar"),
                           parent)
    {
        setFixedWidth(kConnectionDialogWidth);
        // This row does not depend on the server's provider list, so it is enabled whenever it is
        // shown.
        if (macSharing)
            addRow({QStringLiteral("mac"), QStringLiteral("This Mac's calendars"),
                    QStringLiteral("laptop"),
                    QStringLiteral("iCloud and every account in Calendar. No passwords needed.")},
                   true);
        // The rows and their order are fixed here. The server's list only decides whether each one
        // is enabled, and a provider with an id that is not in this table gets no row.
        const ProviderRowSpec rows[] = {
            {QStringLiteral("google"), QStringLiteral("Google Calendar"),
             QStringLiteral("calendar_month"),
             QStringLiteral("Sign in through Google in your browser")},
            {QStringLiteral("caldav"), QStringLiteral("CalDAV / iCloud"), QStringLiteral("cloud"),
             QStringLiteral("Connect with a calendar URL and app-specific password")},
            {QStringLiteral("ics"), QStringLiteral("ICS subscription"),
             QStringLiteral("event_note"), QStringLiteral("Read-only event feed")},
        };
        // Each row is taken by copy because the subtitle of an unavailable one is replaced below.
        for (ProviderRowSpec row : rows) {
            const auto listed = std::find_if(
                providers.cbegin(), providers.cend(),
                [&row](const AccountCalendarProvider &provider) { return provider.id == row.id; });
            // A provider that is missing from the list counts as unavailable, just like one listed
            // as such. If "caldav" is listed as unavailable with a reason, its row is disabled and
            // shows that reason; if "ics" is not listed at all, its row is disabled with the
            // general text.
            const bool available = listed != providers.cend() && listed->available;
            if (!available)
                row.subtitle = listed != providers.cend() && listed->unavailableReason
                                   ? *listed->unavailableReason
                                   : QStringLiteral("Unavailable on this server");
            addRow(row, available);
        }
        // With an empty list the three server rows are still there, all disabled, so the note
        // explains why nothing can be picked. The Mac row makes it unnecessary, as that one can be
        // clicked.
        if (providers.isEmpty() && !macSharing) {
            QLabel *note = dialogTextLabel(QStringLiteral("This server has not provided calendar options."),
                                     design::TextRole::dialogText, this);
            note->setObjectName(QStringLiteral("calendar-provider-note"));
            content()->addWidget(note);
        }
        addAction(QStringLiteral("calendar-provider-close"), QStringLiteral("Close"),
                  design::Variant::textButton);
        // The button is looked up by its object name, so this string must stay equal to the key
        // passed to addAction. Otherwise findChild returns null and Close does nothing.
        connect(findChild<QPushButton *>(QStringLiteral("calendar-provider-close")),
                &QPushButton::clicked, this, [this] { reject(); });
    }

private:
    // Builds a push button without text of its own and lays an icon, two lines of text and a
    // chevron inside it. The accessible name and description are set by hand, because the button
    // has no label from which they could be derived.
    void addRow(const ProviderRowSpec &row, bool enabled)
    {
        auto *button = new QPushButton(this);
        button->setObjectName(QStringLiteral("calendar-provider-") + row.id);
        button->setAccessibleName(row.title);
        button->setAccessibleDescription(row.subtitle);
        button->setEnabled(enabled);
        button->setAutoDefault(false);
        design::setVariant(button, design::Variant::textButton);
        auto *layout = new QHBoxLayout(button);
        layout->setContentsMargins(m::rowPadding, m::rowPadding, m::rowPadding, m::rowPadding);
        layout->setSpacing(m::rowSpacing);
        const QColor tint =
            design::color(enabled ? design::Role::accent : design::Role::muted);
        auto *icon = new QLabel(button);
        icon->setPixmap(design::icon(row.icon, tint, kIconSize).pixmap(kIconSize, kIconSize));
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(m::rowGap);
        texts->addWidget(dialogTextLabel(row.title, design::TextRole::dialogRowTitle, button));
        QLabel *subtitle = dialogTextLabel(row.subtitle, design::TextRole::dialogRowSubtitle, button);
        subtitle->setObjectName(button->objectName() + QStringLiteral("-subtitle"));
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        auto *chevron = new QLabel(button);
        chevron->setPixmap(design::icon(QStringLiteral("chevron_right"),
                                        design::color(design::Role::muted), kIconSize)
                               .pixmap(kIconSize, kIconSize));
        layout->addWidget(chevron);
        // The labels lie on top of the button and would otherwise be the target of the mouse.
        // Passing the events through lets a click anywhere in the row reach the button.
        for (QLabel *label : button->findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A push button works out its size from its own text and icon, which are empty here, and
        // not from a layout inside it. Without this minimum the row could be squeezed below the
        // height of its two lines.
        button->setMinimumHeight(layout->sizeHint().height());
        // Copied for the lambda, since the row is a reference that ends with this call: the caller
        // passes a temporary or a loop variable.
        const QString id = row.id;
        connect(button, &QPushButton::clicked, this, [this, id] { finish(id); });
        content()->addWidget(button);
    }
};

// --- the CalDAV and ICS forms -------------------------------------------------------------------

class CalendarConnectionForm final : public ConnectionDialog<CalendarConnectionInput> {
public:
    // The base class is constructed before the members, so the title is chosen while `provider`
    // still holds its text, and only then is it moved into m_provider. The body must therefore
    // test m_provider. Any id other than "caldav" gives the ICS form.
    CalendarConnectionForm(QString provider, QWidget *parent)
        : ConnectionDialog(QStringLiteral("calendar-connection-dialog"),
                           provider == QLatin1String("caldav")
                               ? QStringLiteral("Connect CalDAV")
                               : QStringLiteral("Add ICS subscription"),
                           parent),
          m_provider(std::move(provider))
    {
        setFixedWidth(kConnectionDialogWidth);
        const bool calDav = m_provider == QLatin1String("caldav");
        auto *scroller = new QScrollArea(this);
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        auto *form = new QWidget(scroller);
        m_fields = new QVBoxLayout(form);
        m_fields->setContentsMargins(0, 0, 0, 0);
        m_fields->setSpacing(m::gap);
        // The form must have its layout by the time the scroll area takes it. Fields can still be
        // added afterwards, because the area resizes the widget with its contents.
        scroller->setWidget(form);
        content()->addWidget(scroller);

        m_name = addField(QStringLiteral("name"), QStringLiteral("Name"), QString());
        m_name->setText(calDav ? QStringLiteral("iCloud calendar")
                               : QStringLiteral("Calendar subscription"));
        m_name->setMaxLength(kNameBytes);
        m_counter = dialogTextLabel(QString(), design::TextRole::fieldHint, form);
        m_counter->setObjectName(QStringLiteral("calendar-connection-name-counter"));
        m_counter->setAlignment(Qt::AlignRight);
        m_fields->addWidget(m_counter);
        // Connected after the preset name has been set, so the counter needs the explicit call
        // below for its first text.
        connect(m_name, &QLineEdit::textChanged, this, [this] { countName(); });
        countName();

        m_url = addField(
            QStringLiteral("url"), calDav ? QStringLiteral("CalDAV URL") : QStringLiteral("ICS subscription URL"),
            calDav ? QStringLiteral("Use your provider’s CalDAV URL; do not include credentials.")
                   : QStringLiteral("The URL is stored privately and never shown to bots."));
        // The ICS preset is only a start for typing: it has no host, so submitting it unchanged
        // gives the address error.
        m_url->setText(calDav ? QString::fromLatin1(kICloudCalDav) : QStringLiteral("https://"));
        m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
        if (calDav) {
            m_username = addField(QStringLiteral("username"), QStringLiteral("Username"), QString());
            m_username->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
            m_password = addField(QStringLiteral("password"), QStringLiteral("App-specific password"),
                                  QString());
            m_password->setEchoMode(QLineEdit::Password);
            m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                            Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        }
        resize(kConnectionDialogWidth, sizeHint().height());

        QPushButton *cancel = addAction(QStringLiteral("calendar-connection-cancel"),
                                        QStringLiteral("Cancel"), design::Variant::textButton);
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        QPushButton *submit = addAction(
            QStringLiteral("calendar-connection-submit"),
            calDav ? QStringLiteral("Connect") : QStringLiteral("Add read-only feed"),
            design::Variant::filledButton);
        connect(submit, &QPushButton::clicked, this, [this] { submitForm(); });
    }

    // The typed secrets do not stay in the widgets once the dialog is done.
    void done(int result) override
    {
        // The username and password fields are null in the ICS form. Both accept() and reject()
        // pass through done(), so a submitted form and a cancelled one are cleared alike; a
        // submitted one has handed over its copy of the texts by then.
        for (QLineEdit *field : {m_name, m_url, m_username, m_password}) {
            if (field)
                field->clear();
        }
        ConnectionDialog::done(result);
    }

private:
    // Adds a label, the line edit, an optional hint and a hidden error label to the form, in that
    // order. The pair stored in m_errors is how showError later finds the label that belongs to a
    // field.
    QLineEdit *addField(const QString &id, const QString &label, const QString &help)
    {
        QWidget *form = m_fields->parentWidget();
        auto *title = dialogTextLabel(label, design::TextRole::fieldLabel, form);
        m_fields->addWidget(title);
        auto *field = new QLineEdit(form);
        field->setObjectName(QStringLiteral("calendar-connection-") + id);
        field->setAccessibleName(label);
        title->setBuddy(field);
        m_fields->addWidget(field);
        if (!help.isEmpty()) {
            QLabel *hint = dialogTextLabel(help, design::TextRole::fieldHint, form);
            field->setAccessibleDescription(help);
            m_fields->addWidget(hint);
        }
        auto *error = dialogTextLabel(QString(), design::TextRole::fieldHint, form);
        error->setObjectName(field->objectName() + QStringLiteral("-error"));
        QPalette palette = error->palette();
        palette.setColor(QPalette::WindowText, design::color(design::Role::error));
        error->setPalette(palette);
        error->hide();
        m_fields->addWidget(error);
        m_errors.append({field, error});
        return field;
    }

    // Shows the length in UTF-16 units, the same measure as the field's maximum length: "iCloud
    // calendar" gives "15/120".
    void countName()
    {
        m_counter->setText(QStringLiteral("%1/%2").arg(m_name->text().size()).arg(kNameBytes));
    }

    // Without a message the label is emptied and hidden again, so an error from an earlier attempt
    // disappears once its field is right. The message also becomes the field's accessible
    // description, which ties it to the focus set in submitForm.
    void showError(QLineEdit *field, const std::optional<QString> &message)
    {
        for (const auto &[owner, label] : std::as_const(m_errors)) {
            if (owner != field)
                continue;
            label->setText(message.value_or(QString()));
            label->setVisible(message.has_value());
            field->setAccessibleDescription(message.value_or(QString()));
        }
    }

    // Reads the fields, shows or clears the error of each one, and closes the dialog only when
    // none failed. On failure it stays open with the typed text intact.
    void submitForm()
    {
        CalendarConnectionInput input{m_name->text(), m_url->text(),
                                      m_username ? m_username->text() : QString(),
                                      m_password ? m_password->text() : QString()};
        const CalendarConnectionErrors errors = validateCalendarConnection(m_provider, input);
        showError(m_name, errors.name);
        showError(m_url, errors.url);
        if (m_username)
            showError(m_username, errors.username);
        if (m_password)
            showError(m_password, errors.password);
        if (errors.any()) {
            // The first field that failed takes the focus, so its message is read out.
            const std::pair<QLineEdit *, const std::optional<QString> *> order[] = {
                {m_name, &errors.name},
                {m_url, &errors.url},
                {m_username, &errors.username},
                {m_password, &errors.password}};
            for (const auto &[field, message] : order) {
                if (field && *message) {
                    field->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
            return;
        }
        // Validation looked at the trimmed name and address, so the trimmed forms are what is
        // handed on. Username and password were checked as typed and stay that way, because a
        // space may be part of them.
        input.name = text::trimmed(input.name);
        input.url = text::trimmed(input.url);
        finish(std::move(input));
    }

    QString m_provider;
    QVBoxLayout *m_fields = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_counter = nullptr;
    QLineEdit *m_url = nullptr;
    // This field and the password stay null in the ICS form, so each use has to test them first.
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QList<std::pair<QLineEdit *, QLabel *>> m_errors;
};

// --- the calendar picker ------------------------------------------------------------------------

std::uint32_t pickerDotColor(const QString &color)
{
    // The pattern is not anchored, so the length test is what makes it cover the whole string:
    // seven characters leave room for nothing besides "#" and six digits. Anything else gets the
    // muted colour.
    static const QRegularExpression hex(QStringLiteral("#[0-9A-Fa-f]{6}"));
    if (color.size() != 7 || !hex.match(color).hasMatch())
        return design::argb(design::Role::muted);
    // Puts full opacity in the top byte above the six digits: "#3366CC" becomes 0xFF3366CC.
    return 0xFF000000u | color.mid(1).toUInt(nullptr, 16);
}

// A count of 0 gives the prompt to choose, 1 gives "Share 1 calendar" and 3 gives "Share 3
// calendars".
QString shareLabel(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Choose a calendar");
    return QStringLiteral("Share %1 %2")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("calendar") : QStringLiteral("calendars"));
}

// Lists the calendars grouped by source, each with a check box. The boxes keep m_selected up to
// date, and the result is that selection in the order of the calendar list, never an empty one.
class MacCalendarPicker final : public ConnectionDialog<QStringList> {
public:
    MacCalendarPicker(QList<MacCalendarInfo> calendars, const QStringList &initial,
                      QWidget *parent)
        : ConnectionDialog(QStringLiteral("mac-calendar-picker"),
                           QStringLiteral("Share calendars with your bots"), parent),
          m_calendars(std::move(calendars))
    {
        resize(kPickerWidth, kPickerHeight);
        setMinimumWidth(kPickerWidth);
        // Takes only those initial ids that are in the list, each once. With calendars A and B and
        // the initial ids A and X, the selection is A alone, so the button counts one calendar and
        // X, which has no box to untick, is not shared.
        for (const MacCalendarInfo &calendar : std::as_const(m_calendars)) {
            if (initial.contains(calendar.id) && !m_selected.contains(calendar.id))
                m_selected.append(calendar.id);
        }
        content()->addWidget(dialogTextLabel(
            QStringLiteral("Bots can read these calendars and add or change events in the ones you "
                           "can edit. Changes sync through Calendar on this Mac."),
            design::TextRole::dialogText, this));
        auto *scroller = new QScrollArea(this);
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        auto *list = new QWidget(scroller);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(m::rowGap);
        QStringList sources;
        // Collects the distinct sources in order of first appearance. Calendars from "Work",
        // "Home" and "Work" give two groups, Work with two rows and then Home, even though the
        // Work entries are not adjacent.
        for (const MacCalendarInfo &calendar : std::as_const(m_calendars)) {
            if (!sources.contains(calendar.source))
                sources.append(calendar.source);
        }
        for (const QString &source : std::as_const(sources)) {
            QLabel *header = dialogTextLabel(source.isEmpty() ? QStringLiteral("On this Mac") : source,
                                       design::TextRole::sidebarSectionTitle, list);
            header->setObjectName(QStringLiteral("mac-calendar-group-") + source);
            rows->addWidget(header);
            for (const MacCalendarInfo &calendar : std::as_const(m_calendars)) {
                if (calendar.source == source)
                    rows->addWidget(calendarRow(calendar, list));
            }
        }
        rows->addStretch(1);
        scroller->setWidget(list);
        content()->addWidget(scroller, 1);

        QPushButton *cancel = addAction(QStringLiteral("mac-calendar-cancel"),
                                        QStringLiteral("Cancel"), design::Variant::textButton);
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        // Starts without a label, because updateShare() sets the text and the enabled state from
        // the selection at the end of the constructor.
        m_share = addAction(QStringLiteral("mac-calendar-share"), QString(),
                            design::Variant::filledButton);
        connect(m_share, &QPushButton::clicked, this, [this] {
            // The button is disabled while nothing is ticked, and this test upholds the same rule
            // at the point where the result is made.
            if (!m_selected.isEmpty())
                finish(orderedSelection());
        });
        updateShare();
    }

private:
    QWidget *calendarRow(const MacCalendarInfo &calendar, QWidget *parent)
    {
        auto *row = new QWidget(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(m::rowPadding, 0, m::rowPadding, 0);
        layout->setSpacing(m::rowSpacing);
        auto *box = new QCheckBox(calendar.title, row);
        box->setObjectName(QStringLiteral("mac-calendar-") + calendar.id);
        // Set before toggled is connected. The rows are built before the share button exists, so a
        // toggle handled at this point would reach updateShare() with a null m_share.
        box->setChecked(m_selected.contains(calendar.id));
        // The visible "Read only" is a separate label next to the box, so it is added to the box's
        // own accessible name too.
        box->setAccessibleName(calendar.writable ? calendar.title
                                                 : calendar.title + QStringLiteral(", Read only"));
        layout->addWidget(box, 1);
        if (!calendar.writable)
            layout->addWidget(dialogTextLabel(QStringLiteral("Read only"),
                                        design::TextRole::dialogRowSubtitle, row));
        auto *dot = new CalendarDot(pickerDotColor(calendar.color), row);
        dot->setObjectName(QStringLiteral("mac-calendar-dot-") + calendar.id);
        layout->addWidget(dot);
        const QString id = calendar.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool checked) {
            // Removing first means an id is held at most once, which keeps the count on the share
            // button right.
            m_selected.removeAll(id);
            if (checked)
                m_selected.append(id);
            updateShare();
        });
        return row;
    }

    // m_selected follows the order of the clicks. With calendars A, B and C, ticking C and then A
    // holds C, A; walking the calendar list returns A, C.
    QStringList orderedSelection() const
    {
        QStringList ordered;
        for (const MacCalendarInfo &calendar : m_calendars) {
            if (m_selected.contains(calendar.id) && !ordered.contains(calendar.id))
                ordered.append(calendar.id);
        }
        return ordered;
    }

    void updateShare()
    {
        m_share->setText(shareLabel(m_selected.size()));
        m_share->setAccessibleName(m_share->text());
        m_share->setEnabled(!m_selected.isEmpty());
    }

    // Kept for the lifetime of the dialog because orderedSelection() takes its order from it.
    QList<MacCalendarInfo> m_calendars;
    QStringList m_selected;
    QPushButton *m_share = nullptr;
};

// Creates the dialog, shows it without blocking and returns the task for its answer. The dialog's
// constructor must take the parent as its last argument. The dialog deletes itself on closing, so
// no caller holds or frees it.
template <typename Dialog, typename... Args> auto openDialog(QWidget *parent, Args &&...args)
{
    // Parented to the top-level window and not to the view itself, so the dialog belongs to the
    // whole window and is destroyed together with it.
    auto *dialog = new Dialog(std::forward<Args>(args)..., parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog->result();
}

// Accepts an https address with a host and without user info or a fragment. A query is allowed
// only on request: the ICS form permits one, the CalDAV form does not. The caller trims the text
// first.
bool isHttpsCalendarAddress(const QString &text, bool allowQuery)
{
    // Measured in UTF-8 bytes, so a character outside ASCII counts for two or more.
    if (text.toUtf8().size() > kUrlBytes)
        return false;
    const QUrl url(text, QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so an address typed with "HTTPS" passes as well. The
    // "@" test on the authority refuses a user name or password placed before the host.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           !url.authority().contains(QLatin1Char('@')) && !url.hasFragment() &&
           (allowQuery || !url.hasQuery());
}

// Expects a live controller, which the caller has tested just before. Failures are thrown and not
// shown here; the calling flow turns them into a notice.
QCoro::Task<> connectProvider(QPointer<QWidget> view, QPointer<AccountCalendarController> controller,
                              QString provider)
{
    if (provider == QLatin1String("google")) {
        QCoro::Task<AccountCalendarAuthorization> authorizing = controller->authorizeGoogle();
        const AccountCalendarAuthorization authorization = co_await std::move(authorizing);
        // The controller is not needed after this wait, so only the view is tested.
        if (!view)
            co_return;
        if (!QDesktopServices::openUrl(authorization.authorizationUrl))
            throw ControlPlaneException(
                QString::fromUtf8("Could not open the Google sign-in page. Try again."));
        notice(view, QString::fromUtf8(
                         "Finish Google sign-in in your browser, then refresh the calendar list."));
        co_return;
    }
    QCoro::Task<std::optional<CalendarConnectionInput>> asking =
        showCalendarConnectionDialog(view, provider);
    const std::optional<CalendarConnectionInput> input = co_await std::move(asking);
    // Covers a cancelled form as well as a view or controller destroyed while the form was open.
    // All three end the flow without a notice.
    if (!input || !view || !controller)
        co_return;
    if (provider == QLatin1String("caldav")) {
        QCoro::Task<AccountCalendarConnection> adding =
            controller->addCalDav(input->name, input->url, input->username, input->password);
        co_await std::move(adding);
    } else {
        QCoro::Task<AccountCalendarConnection> adding = controller->addIcs(input->name, input->url);
        co_await std::move(adding);
    }
}

// Goes from access to listing, picking, saving and refreshing, each step needing the one before.
// It expects a controller with a non-null mac(), which chooseMacCalendars tests before the call.
// Failures are thrown to that caller.
QCoro::Task<> shareMacCalendars(QPointer<QWidget> view,
                                QPointer<AccountCalendarController> controller)
{
    QPointer<MacCalendarController> mac = controller->mac();
    QCoro::Task<QString> ensuring = mac->ensureAccess();
    const QString access = co_await std::move(ensuring);
    if (!view || !mac)
        co_return;
    // Any other access value shows the explanation and ends the flow, so after granting access the
    // user has to start it again.
    if (access != QLatin1String("fullAccess")) {
        QCoro::Task<> explaining = showMacAccessDialog(view);
        co_await std::move(explaining);
        co_return;
    }
    QCoro::Task<QList<MacCalendarInfo>> listing = mac->calendars();
    const QList<MacCalendarInfo> calendars = co_await std::move(listing);
    if (!view || !mac)
        co_return;
    QCoro::Task<std::optional<QStringList>> reading = mac->sharedCalendarIds();
    const std::optional<QStringList> shared = co_await std::move(reading);
    if (!view || !mac)
        co_return;
    if (calendars.isEmpty()) {
        notice(view, QString::fromUtf8("Calendar has no calendars on this Mac yet."));
        co_return;
    }
    QStringList initial;
    // No value and an empty list mean different things. Without a value the writable calendars are
    // ticked: of a writable A and a read-only B, only A. An empty list is taken as it is, and
    // nothing is ticked.
    if (shared) {
        initial = *shared;
    } else {
        for (const MacCalendarInfo &calendar : calendars) {
            if (calendar.writable)
                initial.append(calendar.id);
        }
    }
    QCoro::Task<std::optional<QStringList>> picking =
        showMacCalendarPicker(view, calendars, initial);
    const std::optional<QStringList> chosen = co_await std::move(picking);
    if (!chosen || !view || !mac || !controller)
        co_return;
    QCoro::Task<> sharing = mac->share(*chosen);
    co_await std::move(sharing);
    // The view is left out of this test on purpose of the refresh: the selection has been shared
    // by now, so the connections are reloaded even if the view is gone. Only the notice below
    // needs the view.
    if (!controller || !mac)
        co_return;
    QCoro::Task<> refreshing = controller->refreshConnections();
    co_await std::move(refreshing);
    if (!view || !mac)
        co_return;
    // Read after the refresh, as it decides between the two notices: the calendars are in use now,
    // or the choice is saved and waits for the server.
    const std::optional<MacCalendarStatus> status = mac->status();
    const qsizetype count = chosen->size();
    notice(view, status && status->connected
                     ? QString::fromUtf8("Your bots can now use %1 %2 from this Mac.")
                           .arg(count)
                           .arg(count == 1 ? QString::fromUtf8("calendar")
                                           : QString::fromUtf8("calendars"))
                     : QString::fromUtf8(
                           "Saved. Orvo will share your calendars when it can reach the server."));
}

} // namespace

// Each field gets at most one message, and a field without one is valid. Name and address are
// judged after trimming, username and password exactly as given. The size limits are in UTF-8
// bytes and inclusive, so a name of exactly 120 bytes passes.
CalendarConnectionErrors validateCalendarConnection(const QString &provider,
                                                    const CalendarConnectionInput &input)
{
    CalendarConnectionErrors errors;
    const QString name = text::trimmed(input.name);
    if (name.isEmpty())
        errors.name = QStringLiteral("Enter a name.");
    else if (name.toUtf8().size() > kNameBytes)
        errors.name = QStringLiteral("Use up to 120 UTF-8 bytes.");
    const bool calDav = provider == QLatin1String("caldav");
    if (!isHttpsCalendarAddress(text::trimmed(input.url), !calDav))
        errors.url = QStringLiteral("Enter an HTTPS calendar address.");
    // For other providers the username and password are not looked at, and their errors stay
    // empty.
    if (!calDav)
        return errors;
    if (input.username.isEmpty())
        errors.username = QStringLiteral("Enter your calendar username.");
    else if (input.username.toUtf8().size() > kUsernameBytes)
        errors.username = QStringLiteral("Use up to 512 UTF-8 bytes.");
    if (input.password.isEmpty())
        errors.password = QStringLiteral("Enter an app-specific password.");
    else if (input.password.toUtf8().size() > kPasswordBytes)
        errors.password = QStringLiteral("Use up to 4096 UTF-8 bytes.");
    return errors;
}

// Joins the age of the last sync and the number of pending changes. A sync 7200 seconds ago with 3
// pending gives "Synced 2 h ago · 3 pending changes"; with none pending the second part is left
// out.
QString macCalendarStatusLine(const MacCalendarStatus &status, Instant now)
{
    QStringList parts;
    if (!status.syncedAt) {
        parts << QStringLiteral("Waiting for this Mac");
    } else {
        // Whole units, rounded toward zero.
        const std::int64_t seconds = (now.micros() - status.syncedAt->micros()) / 1'000'000;
        // The limits fall on whole units: 59 seconds is "just now", 60 is "1 min", 3599 is "59
        // min", 3600 is "1 h" and 86400 is "1 day". A sync time later than `now` gives a negative
        // age and also reads "just now".
        if (seconds < 60)
            parts << QStringLiteral("Synced just now");
        else if (seconds < 3600)
            parts << QStringLiteral("Synced %1 min ago").arg(seconds / 60);
        else if (seconds < 86'400)
            parts << QStringLiteral("Synced %1 h ago").arg(seconds / 3600);
        else
            parts << QStringLiteral("Synced %1 day%2 ago")
                         .arg(seconds / 86'400)
                         .arg(seconds / 86'400 == 1 ? QString() : QStringLiteral("s"));
    }
    if (status.pending > 0)
        parts << QStringLiteral("%1 pending change%2")
                     .arg(status.pending)
                     .arg(status.pending == 1 ? QString() : QStringLiteral("s"));
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<std::optional<QString>>
showCalendarProviderDialog(QWidget *parent, const QList<AccountCalendarProvider> &providers,
                           bool macSharing)
{
    return openDialog<CalendarProviderDialog>(parent, providers, macSharing);
}

QCoro::Task<std::optional<CalendarConnectionInput>> showCalendarConnectionDialog(QWidget *parent,
                                                                                 QString provider)
{
    return openDialog<CalendarConnectionForm>(parent, std::move(provider));
}

QCoro::Task<std::optional<QStringList>> showMacCalendarPicker(QWidget *parent,
                                                              QList<MacCalendarInfo> calendars,
                                                              QStringList initial)
{
    return openDialog<MacCalendarPicker>(parent, std::move(calendars), initial);
}

// Asks for a provider and hands over to the flow for it. It does nothing without a view or a
// configured controller, and a cancelled choice ends it silently.
QCoro::Task<> showAccountCalendarConnectionDialog(QWidget *view,
                                                  AccountCalendarController *controller)
{
    // The raw parameters may dangle after the first wait, so from there on only these guarded
    // copies are used.
    const QPointer<QWidget> shown(view);
    const QPointer<AccountCalendarController> calendar(controller);
    if (!view || !controller || !controller->configured())
        co_return;
    QCoro::Task<std::optional<QString>> choosing =
        showCalendarProviderDialog(view, controller->providers(), controller->mac() != nullptr);
    const std::optional<QString> provider = co_await std::move(choosing);
    if (!provider || !shown || !calendar)
        co_return;
    // Kept outside the try block below because chooseMacCalendars catches and shows its own
    // failures, with its own text.
    if (*provider == QLatin1String("mac")) {
        QCoro::Task<> sharing = chooseMacCalendars(shown, calendar);
        co_await std::move(sharing);
        co_return;
    }
    QString failure;
    try {
        QCoro::Task<> connecting = connectProvider(shown, calendar, *provider);
        co_await std::move(connecting);
    } catch (...) {
        failure = failureMessage(std::current_exception(),
                                 QString::fromUtf8(
                                     "Could not connect this calendar. Check the details and try again."));
    }
    if (!failure.isEmpty() && shown)
        notice(shown, failure);
}

// Can be started on its own or from the provider choice, so it repeats the tests for a view, a
// controller and Mac support. The steps themselves are in shareMacCalendars; this function adds
// the guards and the failure notice.
QCoro::Task<> chooseMacCalendars(QWidget *view, AccountCalendarController *controller)
{
    const QPointer<QWidget> shown(view);
    const QPointer<AccountCalendarController> calendar(controller);
    if (!view || !controller || !controller->mac())
        co_return;
    QString failure;
    try {
        QCoro::Task<> sharing = shareMacCalendars(shown, calendar);
        co_await std::move(sharing);
    } catch (...) {
        failure = failureMessage(std::current_exception(),
                                 QString::fromUtf8("Could not share this Mac's calendars. Try again."));
    }
    if (!failure.isEmpty() && shown)
        notice(shown, failure);
}

// Asks for confirmation, stops the sharing and then refreshes the account's connections so they
// reflect the change.
QCoro::Task<> stopSharingMacCalendars(QWidget *view, AccountCalendarController *controller)
{
    const QPointer<QWidget> shown(view);
    const QPointer<AccountCalendarController> calendar(controller);
    if (!view || !controller || !controller->mac())
        co_return;
    QPointer<MacCalendarController> mac = controller->mac();
    // The 0 and 1 inside the choices are the values returned, while the last 1 is the index of the
    // button focused at the start. That is "Stop sharing", so Enter confirms. Reordering the
    // choices means changing the index too.
    CalendarChoiceInputs confirm{
        QString::fromUtf8("mac-stop-sharing"),
        QString::fromUtf8("Stop sharing Mac calendars?"),
        QString::fromUtf8("Your bots will no longer see or change these calendars. Nothing is "
                          "deleted from Calendar on your Mac."),
        {{QString::fromUtf8("mac-stop-keep"), QString::fromUtf8("Keep sharing"),
          design::Variant::textButton, 0},
         {QString::fromUtf8("mac-stop-confirm"), QString::fromUtf8("Stop sharing"),
          design::Variant::filledButton, 1}},
        1};
    QCoro::Task<std::optional<int>> asking = showCalendarChoice(view, std::move(confirm));
    const std::optional<int> answer = co_await std::move(asking);
    // An empty optional also compares unequal to 1, so Escape, a click beside the dialog and "Keep
    // sharing" all leave here with nothing changed.
    if (answer != 1 || !shown || !mac)
        co_return;
    QString failure;
    try {
        QCoro::Task<> stopping = mac->stopSharing();
        co_await std::move(stopping);
        // Stopping needs only the Mac controller. If the account controller is gone by now, the
        // sharing has still been stopped and only the refresh is skipped.
        if (calendar) {
            QCoro::Task<> refreshing = calendar->refreshConnections();
            co_await std::move(refreshing);
        }
    } catch (...) {
        failure = failureMessage(std::current_exception(),
                                 QString::fromUtf8("Could not stop sharing. Try again."));
    }
    if (!failure.isEmpty() && shown)
        notice(shown, failure);
}

} // namespace orvo
