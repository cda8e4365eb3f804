/*
 * Builds the contacts address book's interface: a form dialog, a sidebar list and a details page.
 * The list and the page share one AccountContactsController, and both redraw from its state
 * whenever it signals a change. User actions go the other way, as calls to search, load, select,
 * create, update or delete on the controller. The form checks its fields before it closes and
 * hands its answer to a waiting coroutine. After each wait the page checks that it still exists
 * before touching itself, since it may be gone by then.
 */
#include "ui/contacts/account_contacts_views.h"

#include "core/completion.h"
#include "core/ignored_failure.h"
#include "core/text.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/calm_views.h"
#include "ui/mail/mail_page_parts.h"
#include "ui/widgets/transient_notice.h"
#include "ui/home/sidebar/sidebar_fields.h"

#include <QAction>
#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>

namespace orvo {
namespace {

using mail_parts::plainLabel;
using mail_parts::tint;

// Text limits are counted in code points and are inclusive. The rule texts below and the form's
// captions and hints repeat these numbers by hand, so a changed limit has to be changed there as
// well.
constexpr qsizetype kMaxName = 120;
constexpr qsizetype kMaxCompany = 160;
constexpr qsizetype kMaxContactEntries = 8;
constexpr qsizetype kMaxEmail = 254;
constexpr qsizetype kMaxPhone = 64;
constexpr qsizetype kMaxNotes = 4096;
constexpr int kFormWidth = 440;
constexpr int kMessageWidth = 370;
constexpr int kDetailsWidth = 720;
constexpr int kContactsBarHeight = 66;
constexpr std::int64_t kContactNoticeMillis = 4000;

const QString kNameRule =
    QStringLiteral("Enter a name up to 120 characters and a company up to 160 characters.");
const QString kReachRule = QStringLiteral("Add at least one email address or phone number.");
const QString kLimitsRule =
    QStringLiteral("Use up to 8 emails (254 characters each) and phone numbers (64 characters "
                   "each); notes must be under 4096 characters.");

// Takes the whole first code point: a character outside the basic plane fills two UTF-16 units,
// and cutting after one would leave half a surrogate pair. "ada" gives "A"; an empty name gives an
// empty string.
QString contactInitial(const QString &name)
{
    if (name.isEmpty())
        return {};
    const qsizetype units = name[0].isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(units).toUpper();
}

// A corner radius of half the size turns the square label into a circle. Size 56 gives a radius of
// 28 and, by integer division, a letter 22 pixels high. The colours are written with their alpha,
// which keeps the disc translucent.
QLabel *initialAvatar(const QString &name, int size, QWidget *parent)
{
    auto *avatar = new QLabel(contactInitial(name), parent);
    avatar->setFixedSize(size, size);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("border-radius: %1px; background-color: %2; color: %3;")
                              .arg(size / 2)
                              .arg(design::color(design::Role::accent, 0.18).name(QColor::HexArgb))
                              .arg(design::color(design::Role::text).name(QColor::HexArgb)));
    QFont font = avatar->font();
    font.setBold(true);
    font.setPixelSize(size * 2 / 5);
    avatar->setFont(font);
    return avatar;
}

// An entry of exactly the limit passes. Counting code points makes an emoji stored as two UTF-16
// units count once.
bool anyLongerThan(const QStringList &entries, qsizetype limit)
{
    for (const QString &entry : entries) {
        if (text::codePointCount(entry) > limit)
            return true;
    }
    return false;
}

QPushButton *iconTextButton(const QString &label, const QString &icon, design::Variant variant,
                            const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(key);
    button->setAccessibleName(label);
    // A filled button has the accent colour behind its icon, so the icon takes the role meant to
    // stand on it; the other variants use the muted one.
    const design::Role iconRole =
        variant == design::Variant::filledButton ? design::Role::onAccent : design::Role::muted;
    button->setIcon(design::icon(icon, design::color(iconRole), 18));
    design::setVariant(button, variant);
    return button;
}

// The first of company, email and phone that exists stands for the contact. value(0) gives an
// empty string when there is no phone either, where first() would need a non-empty list.
QString secondLine(const AccountContact &contact)
{
    if (!contact.company.isEmpty())
        return contact.company;
    if (!contact.emails.isEmpty())
        return contact.emails.first();
    return contact.phones.value(0);
}

constexpr int kRowAvatar = 30;
constexpr int kRowPadding = 8;
// Leaves 6 pixels above and below the avatar: 6 + 30 + 6. paintContent() centres the avatar in
// whatever height it gets, but the list relies on the rows all being equally high.
constexpr int kRowHeight = 42;

// Paints one contact row: the initial in its circle, the name (bold when selected) and the second
// line, on the selection's tint; the focus ring while the keyboard is on the row.
class AccountContactRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const bool selected = index.data(AccountContactsListModel::selectedRole).toBool();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side puts the centre of the one-pixel focus outline on pixel
        // centres, which keeps the line crisp and inside the row. A row 200 by 42 gives a box 199
        // by 41.
        const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // Selection wins over hover: a selected row under the pointer keeps the accent tint.
        if (selected || (option.state & QStyle::State_MouseOver)) {
            QPainterPath path;
            path.addRoundedRect(box, 8, 8);
            painter->fillPath(path, selected ? design::color(design::Role::accent, 0.16)
                                             : design::color(design::Role::iconButtonHover));
        }
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(design::color(design::Role::accent, 0.6));
            painter->drawRoundedRect(box, 8, 8);
        }
        painter->restore();
        // The row's avatar and texts change only with its contact, its selection and the width, so
        // they are drawn once into a picture and the list's repaints copy it: a repaint after each
        // page of a long listing would otherwise lay out and draw every row in view again.
        const QPixmap content = rowContent(option, index, selected, painter->device());
        if (!content.isNull())
            painter->drawPixmap(option.rect.topLeft(), content);
    }

private:
    // Returns the row's picture from the cache, or draws and stores it. An empty size gives a null
    // picture, which paint() skips. The background and focus ring are not part of it, so hovering
    // a row does not need another picture.
    static QPixmap rowContent(const QStyleOptionViewItem &option, const QModelIndex &index,
                              bool selected, const QPaintDevice *device)
    {
        const QSize size = option.rect.size();
        if (size.isEmpty())
            return {};
        const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString line = index.data(AccountContactsListModel::secondLineRole).toString();
        // Texts are joined, not substituted: a name holding "%1" must not take another's place.
        const QChar unit(0x1f);
        // The key has to name everything that paintContent() draws from: texts, size, pixel ratio,
        // selection, colours and fonts. If that method starts to use another input, it must be
        // added here, or rows would show a stale picture. Since the colours are included, a change
        // of palette leads to new pictures.
        const QString key =
            QStringLiteral("contact-row") + unit + name + unit + line + unit +
            QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) +
            QLatin1Char('@') + QString::number(ratio) + unit + QString::number(selected ? 1 : 0) +
            unit + QString::number(design::color(design::Role::accent).rgba()) + unit +
            QString::number(design::color(design::Role::text).rgba()) + unit +
            QString::number(design::color(design::Role::muted).rgba()) + unit + option.font.key() +
            unit + design::font(design::TextRole::bodyMedium).key();
        QPixmap content;
        if (QPixmapCache::find(key, &content))
            return content;
        // The picture is made in device pixels and drawn in logical ones: a row of 200 by 42 at
        // ratio 2 gets 400 by 84 pixels. The ratio has to be set before the painter opens, because
        // the painter takes its scaling from it.
        content = QPixmap(size * ratio);
        content.setDevicePixelRatio(ratio);
        content.fill(Qt::transparent);
        QPainter canvas(&content);
        canvas.setRenderHint(QPainter::Antialiasing);
        paintContent(canvas, option.font, QRect(QPoint(0, 0), size), name, line, selected);
        // Painting is finished before the picture goes into the cache, so that the cache does not
        // share a pixmap that still has an active painter.
        canvas.end();
        QPixmapCache::insert(key, content);
        return content;
    }

    // Every row's avatar stands on the same disc; an antialiased ellipse is slow to fill.
    static QPixmap avatarDisc(qreal ratio)
    {
        const QColor tint = design::color(design::Role::accent, 0.18);
        // The colour goes into the key with its alpha, and the pixel ratio beside it, so a new
        // accent colour or a move to another screen draws a new disc.
        const QString key = QStringLiteral("contact-row-disc@") + QString::number(ratio) +
                            QLatin1Char('/') + QString::number(tint.rgba());
        QPixmap disc;
        if (QPixmapCache::find(key, &disc))
            return disc;
        disc = QPixmap(QSize(kRowAvatar, kRowAvatar) * ratio);
        disc.setDevicePixelRatio(ratio);
        disc.fill(Qt::transparent);
        QPainter canvas(&disc);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(tint);
        canvas.drawEllipse(QRect(0, 0, kRowAvatar, kRowAvatar));
        canvas.end();
        QPixmapCache::insert(key, disc);
        return disc;
    }

    static void paintContent(QPainter &painter, const QFont &font, const QRect &rect,
                             const QString &name, const QString &line, bool selected)
    {
        const QRect area = rect.adjusted(kRowPadding, 0, -kRowPadding, 0);
        // The 1 makes up for QRect's centre, which rounds down on an even height. In a row 42 high
        // the centre is 20, and 20 - 15 + 1 = 6 leaves 6 pixels on either side of the 30 pixel
        // avatar.
        const QRect avatar(area.left(), area.center().y() - kRowAvatar / 2 + 1, kRowAvatar,
                           kRowAvatar);
        painter.drawPixmap(avatar.topLeft(), avatarDisc(painter.device()->devicePixelRatioF()));
        QFont initialFont = font;
        initialFont.setBold(true);
        initialFont.setPixelSize(kRowAvatar * 2 / 5);
        painter.setFont(initialFont);
        painter.setPen(design::color(design::Role::text));
        painter.drawText(avatar, Qt::AlignCenter, contactInitial(name));

        // QRect::right() is the last pixel inside the rectangle, hence the 1. The avatar covers 8
        // to 37, so the texts start at 46. In a row 200 wide that leaves 191 - 46 = 145 pixels,
        // and a very narrow row gets 0, not a negative width.
        const int left = avatar.right() + 1 + kRowPadding;
        const int width = std::max(0, area.right() - left);
        QFont nameFont = design::font(design::TextRole::bodyMedium);
        nameFont.setBold(selected);
        const QFont lineFont = design::font(design::TextRole::bodyMedium);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics lineMetrics(lineFont);
        // The name and the second line are centred as one block. The name's bold metrics are used
        // for both its height and its shortening, so a selected name may be cut earlier than the
        // same name unselected.
        int top = rect.center().y() - (nameMetrics.height() + lineMetrics.height()) / 2;
        painter.setFont(nameFont);
        painter.drawText(QRect(left, top, width, nameMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         nameMetrics.elidedText(name, Qt::ElideRight, width));
        top += nameMetrics.height();
        painter.setFont(lineFont);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(QRect(left, top, width, lineMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         lineMetrics.elidedText(line, Qt::ElideRight, width));
    }
};

// A centred message with an optional action, at most 370 wide.
QWidget *contactMessage(const QString &icon, const QString &title, const QString &body,
                        QWidget *button, const QString &key, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(key);
    auto *outer = new QHBoxLayout(holder);
    outer->addStretch(1);
    auto *inner = new QWidget(holder);
    inner->setMaximumWidth(kMessageWidth);
    // The weight of 100 against 1 on each side lets the inner column take nearly all the width
    // until it reaches its maximum; the rest then goes to the two sides and keeps it centred.
    outer->addWidget(inner, 100);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(inner);
    column->setSpacing(10);
    column->addStretch(1);
    auto *glyph = new QLabel(inner);
    glyph->setPixmap(design::icon(icon, design::color(design::Role::muted), 36).pixmap(36, 36));
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    QLabel *heading = plainLabel(title, design::TextRole::titleMedium, inner);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    QLabel *text =
        plainLabel(body, design::TextRole::bodyMedium, inner, key + QStringLiteral("-body"));
    text->setAlignment(Qt::AlignHCenter);
    tint(text, design::Role::muted);
    column->addWidget(text);
    if (button) {
        // Callers make the button without a parent; from here on it belongs to the message and is
        // deleted with it.
        button->setParent(inner);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    // Twice as much stretch below as above puts the message above the middle, with a third of the
    // free height over it.
    column->addStretch(2);
    holder->setAccessibleName(title + QLatin1Char(' ') + body);
    return holder;
}

// The pointer is taken by value, so the coroutine's frame holds its own guarded copy. If the
// controller is already gone, the task ends without doing anything.
QCoro::Task<> startedLoad(QPointer<AccountContactsController> controller)
{
    if (controller)
        co_await controller->load();
}

// Starts the load without waiting for it. A QCoro task begins running when it is called and goes
// on after its Task object is dropped, so this suits signal handlers, which cannot await.
void loadFirstPage(const QPointer<AccountContactsController> &controller)
{
    QCoro::Task<> loading = startedLoad(controller);
    Q_UNUSED(loading) // load() reports through the controller
}

} // namespace

// Splits at line breaks, commas and semicolons, trims each piece and drops the empty ones, so the
// pair "\r\n" or a trailing comma adds no entry. "one, two;\nthree" gives three entries. A space
// does not separate, so a phone number written with spaces stays whole. Order and duplicates are
// kept.
QStringList contactFormEntries(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\r\\n,;\\x{2028}\\x{2029}]"));
    QStringList entries;
    for (const QString &piece : text.split(separators)) {
        const QString entry = text::trimmed(piece);
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

// Returns either the cleaned value with an empty error, or no value with one rule to show. The
// checks run in a fixed order and the first that fails decides: name and company, then at least
// one way to reach the contact, then the remaining limits. A form that breaks several rules shows
// them one at a time.
ContactFormCheck checkContactForm(const QString &name, const QString &company,
                                  const QString &emails, const QString &phones,
                                  const QString &notes)
{
    // Name and company are trimmed before they are measured, so a name of spaces alone counts as
    // empty. The notes are kept exactly as typed, with their leading and trailing spaces and
    // lines.
    ContactFormValue value{text::trimmed(name), text::trimmed(company), contactFormEntries(emails),
                           contactFormEntries(phones), notes};
    if (value.name.isEmpty() || text::codePointCount(value.name) > kMaxName ||
        text::codePointCount(value.company) > kMaxCompany)
        return {std::nullopt, kNameRule};
    if (value.emails.isEmpty() && value.phones.isEmpty())
        return {std::nullopt, kReachRule};
    // Emails and phones are counted separately, so eight of each pass together, while a ninth of
    // either kind fails.
    if (value.emails.size() > kMaxContactEntries || anyLongerThan(value.emails, kMaxEmail) ||
        value.phones.size() > kMaxContactEntries || anyLongerThan(value.phones, kMaxPhone) ||
        text::codePointCount(value.notes) > kMaxNotes)
        return {std::nullopt, kLimitsRule};
    return {std::move(value), QString()};
}

// --- The form -----------------------------------------------------------------------------------

ContactFormDialog::ContactFormDialog(const std::optional<AccountContact> &contact, QWidget *parent)
    : QDialog(parent)
{
    // A given contact makes this an edit form, none an add form; the two differ in title, save
    // label and initial texts. The object names are fixed keys, and ask() finds the name field by
    // its own.
    setObjectName(QStringLiteral("contact-form"));
    const QString title = contact ? QStringLiteral("Edit contact") : QStringLiteral("Add contact");
    setWindowTitle(title);
    setAccessibleName(title);
    design::setVariant(this, design::Variant::dialog);
    setFixedWidth(kFormWidth);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(plainLabel(title, design::TextRole::dialogTitle, this));
    auto *scroll = new QScrollArea(this);
    // Only the fields scroll. The title and the buttons sit in the outer layout, so they stay in
    // view when the dialog is short.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *fields = new QWidget(scroll);
    auto *column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 0, 0, 0);
    // Adds a caption and its field to the column, so the order of the calls is the order on
    // screen. The buddy link ties the caption to its field. Capturing by reference is enough
    // because the helper is used only within this constructor.
    const auto labelled = [&](const QString &label, QWidget *field, const QString &key) {
        field->setObjectName(key);
        field->setAccessibleName(label);
        QLabel *caption = plainLabel(label, design::TextRole::fieldLabel, fields);
        caption->setBuddy(field);
        column->addWidget(caption);
        column->addWidget(field);
    };
    const auto multiLine = [&](int lines, const QString &hint) {
        auto *field = new QPlainTextEdit(fields);
        // A multi-line field would otherwise insert a tab character, and the Tab key could not
        // leave it for the next field.
        field->setTabChangesFocus(true);
        field->setPlaceholderText(hint);
        // Fixes the height to a number of text lines plus 14 pixels: with a line spacing of 16,
        // two lines give 46. Longer text scrolls within the field.
        field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + 14);
        return field;
    };
    m_name = new QLineEdit(fields);
    labelled(QStringLiteral("Name * (up to 120 characters)"), m_name,
             QStringLiteral("contact-form-name"));
    m_company = new QLineEdit(fields);
    labelled(QStringLiteral("Company (up to 160 characters)"), m_company,
             QStringLiteral("contact-form-company"));
    m_emails = multiLine(2, QStringLiteral("One per line, up to 254 characters each"));
    labelled(QStringLiteral("Email addresses"), m_emails, QStringLiteral("contact-form-emails"));
    m_phones = multiLine(2, QStringLiteral("One per line, up to 64 characters each"));
    labelled(QStringLiteral("Phone numbers"), m_phones, QStringLiteral("contact-form-phones"));
    m_notes = multiLine(3, QString());
    labelled(QStringLiteral("Notes"), m_notes, QStringLiteral("contact-form-notes"));
    m_error = plainLabel(QString(), design::TextRole::bodySmall, fields,
                         QStringLiteral("contact-form-error"));
    tint(m_error, design::Role::softError);
    m_error->hide();
    column->addWidget(m_error);
    scroll->setWidget(fields);
    outer->addWidget(scroll, 1);

    if (contact) {
        m_name->setText(contact->name);
        m_company->setText(contact->company);
        // One entry per line, which contactFormEntries() splits again when the form is saved.
        m_emails->setPlainText(contact->emails.join(QLatin1Char('\n')));
        m_phones->setPlainText(contact->phones.join(QLatin1Char('\n')));
        m_notes->setPlainText(contact->notes);
    }

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("contact-form-cancel"));
    cancel->setAccessibleName(cancel->text());
    design::setVariant(cancel, design::Variant::textButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel);
    auto *save =
        new QPushButton(contact ? QStringLiteral("Save") : QStringLiteral("Add contact"), this);
    save->setObjectName(QStringLiteral("contact-form-save"));
    save->setAccessibleName(save->text());
    design::setVariant(save, design::Variant::filledButton);
    // The local button pointer is also called save and hides the method's name, so the method is
    // called through this.
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    actions->addWidget(save);
    outer->addLayout(actions);
    m_name->setFocus();
}

// A failed check shows its rule and leaves the dialog open with the typed texts untouched. On
// success the value is stored before accept(), because that emits finished, and the handler in
// ask() reads the value there and then.
void ContactFormDialog::save()
{
    ContactFormCheck check =
        checkContactForm(m_name->text(), m_company->text(), m_emails->toPlainText(),
                         m_phones->toPlainText(), m_notes->toPlainText());
    if (!check.value) {
        m_error->setText(check.error);
        m_error->setAccessibleName(check.error);
        m_error->show();
        return;
    }
    m_value = std::move(check.value);
    accept();
}

QCoro::Task<std::optional<ContactFormValue>>
ContactFormDialog::ask(QWidget *parent, std::optional<AccountContact> contact)
{
    auto *dialog = new ContactFormDialog(contact, parent);
    dialog->setWindowModality(Qt::WindowModal);
    // The answer travels through a completion of its own: a signal of the dialog would be queued
    // to a dialog that is already being deleted, and the flow would never resume.
    const Completion<std::optional<ContactFormValue>> answer;
    // finished is emitted for acceptance and rejection alike, so Cancel resumes the waiting caller
    // as Save does. The dialog is deleted later because this handler still runs inside its own
    // signal.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int) {
        answer.complete(dialog->value());
        dialog->deleteLater();
    });
    // open() returns at once and does not run a nested event loop as exec() would; the coroutine
    // does the waiting below. The focus is set after the window is opened and activated, so that
    // typing starts in the name field.
    dialog->open();
    dialog->activateWindow();
    dialog->findChild<QLineEdit *>(QStringLiteral("contact-form-name"))->setFocus();
    QCoro::Task<std::optional<ContactFormValue>> waiting = answer.wait();
    co_return co_await std::move(waiting);
}

// --- The sidebar list ---------------------------------------------------------------------------

AccountContactsListModel::AccountContactsListModel(QObject *parent) : QAbstractListModel(parent) {}

// Chooses the smallest change that brings the rows up to date: nothing for an equal list, an
// insertion when the new list begins with all the present rows, else a reset. An insertion lets
// the view keep its place as further pages arrive. With 50 rows held and 100 given whose first 50
// are equal, rows 50 to 99 are inserted.
void AccountContactsListModel::show(const QList<AccountContact> &contacts)
{
    const qsizetype before = m_contacts.size();
    if (contacts.size() == before && contacts == m_contacts)
        return;
    // The size comparison has to come before std::equal(), which reads as many elements from the
    // new list as the old one has. A first fill has no rows to keep and goes through the reset.
    const bool appended = before > 0 && contacts.size() > before &&
                          std::equal(m_contacts.cbegin(), m_contacts.cend(), contacts.cbegin());
    if (appended) {
        beginInsertRows({}, int(before), int(contacts.size()) - 1);
        // Only the new rows are copied: holding the controller's list would make its next page
        // copy every contact loaded so far before appending.
        m_contacts.append(contacts.sliced(before));
        endInsertRows();
        return;
    }
    beginResetModel();
    m_contacts = contacts;
    endResetModel();
}

void AccountContactsListModel::setSelectedId(const std::optional<QString> &id)
{
    if (id == m_selectedId)
        return;
    const std::optional<QString> previous = m_selectedId;
    // Stored before the signals go out, because views answer them by reading data(), which
    // compares with this id. Only the rows that lose or gain the selection are announced; an empty
    // optional equals no id, so clearing the selection touches just the old row.
    m_selectedId = id;
    for (int row = 0; row < m_contacts.size(); ++row) {
        const QString &rowId = m_contacts.at(row).id;
        if (rowId == previous || rowId == id)
            emit dataChanged(index(row), index(row),
                             {selectedRole, Qt::AccessibleDescriptionRole});
    }
}

int AccountContactsListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children. Views and model checks rely
    // on 0 here.
    return parent.isValid() ? 0 : int(m_contacts.size());
}

QVariant AccountContactsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_contacts.size())
        return {};
    const AccountContact &contact = m_contacts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return contact.name;
    case Qt::AccessibleTextRole:
        return contact.name + QStringLiteral(", ") + secondLine(contact);
    case Qt::AccessibleDescriptionRole:
        return contact.id == m_selectedId ? QStringLiteral("Selected") : QString();
    case contactIdRole:
        return contact.id;
    case selectedRole:
        return contact.id == m_selectedId;
    case secondLineRole:
        return secondLine(contact);
    default:
        return {};
    }
}

AccountContactsSidebarList::AccountContactsSidebarList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar-contacts"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_count = new QLabel(QStringLiteral("0"));
    m_count->setObjectName(QStringLiteral("contacts-count"));
    design::applyTextStyle(m_count, design::TextRole::bodySmall);
    tint(m_count, design::Role::muted);
    column->addWidget(new OrvoSidebarSectionHeader(QStringLiteral("CONTACTS"), m_count, this));

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 0, 8, 6);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("contacts-search"));
    m_search->setPlaceholderText(QStringLiteral("Search contacts"));
    m_search->setAccessibleName(QStringLiteral("Search contacts"));
    m_search->addAction(
        design::icon(QStringLiteral("search"), design::color(design::Role::muted), 16),
        QLineEdit::LeadingPosition);
    nameLineEditIcons(m_search, m_search->accessibleName());
    searchRow->addWidget(m_search, 1);
    QToolButton *refresh =
        chat_details::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh contacts"),
                                 this, QStringLiteral("contacts-refresh"));
    m_refresh = refresh;
    searchRow->addWidget(refresh);
    column->addLayout(searchRow);
    // Holds two kinds of content in turn: the lasting page of rows, and a message or spinner body
    // that is built anew each time.
    m_bodySlot = new QVBoxLayout;
    column->addLayout(m_bodySlot, 1);

    // textEdited reports typing only. The texts set by setController() and followController()
    // therefore do not start a search of their own.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &typed) {
        if (m_controller)
            m_controller->search(typed);
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { loadFirstPage(m_controller); });
    connect(refresh, &QToolButton::clicked, this, [this] { loadFirstPage(m_controller); });
    rebuild();
}

AccountContactsSidebarList::~AccountContactsSidebarList()
{
    // Qt would end this connection only in QObject's own destructor, after this class's members
    // are gone. Ending it here keeps the handler from running on a half-destroyed list.
    disconnect(m_listening);
}

// Moves the list to another controller, or to none. The old connection is ended first, so the
// former controller can no longer trigger a rebuild. The search text and reset version are taken
// over before listening starts, so the first change does not look like a reset and wipe the query.
void AccountContactsSidebarList::setController(AccountContactsController *controller)
{
    if (controller == m_controller)
        return;
    disconnect(m_listening);
    m_controller = controller;
    if (m_controller) {
        m_search->setText(m_controller->query());
        m_seenResetVersion = m_controller->resetVersion();
        m_listening = connect(m_controller, &AccountContactsController::changed, this,
                              [this] { followController(); });
    }
    rebuild();
}

void AccountContactsSidebarList::followController()
{
    // A new reset version means that the controller was reset since the last look, so the typed
    // query no longer belongs to what it holds. The version is remembered so that later changes
    // leave new typing alone.
    if (m_controller && m_controller->resetVersion() != m_seenResetVersion) {
        m_seenResetVersion = m_controller->resetVersion();
        m_search->clear();
    }
    rebuild();
}

void AccountContactsSidebarList::rebuild()
{
    AccountContactsController *controller = m_controller;
    const QList<AccountContact> contacts =
        controller ? controller->contacts() : QList<AccountContact>();
    // Counts the contacts loaded so far, so the number can grow while "Load more" is still
    // offered.
    m_count->setText(QString::number(contacts.size()));
    m_count->setAccessibleName(QString::number(contacts.size()) + QStringLiteral(" contacts"));
    m_refresh->setEnabled(controller && !controller->loading());

    if (m_body) {
        // Deletion waits for the event loop, so the old body is hidden at once to keep it from
        // showing beside the new one. It cannot be deleted here directly, because this may run
        // from a click on the body's own retry button.
        m_body->hide();
        m_body->deleteLater();
    }
    const bool listed = controller && controller->configured() && !contacts.isEmpty();
    // With contacts at hand the rows stay in view whatever else happens: loading does not replace
    // them by a spinner, and an error appears below them. The cases further down are thus for an
    // empty list or an unconfigured controller.
    if (listed) {
        showRows(*controller);
        return;
    }
    if (m_rowsPage)
        m_rowsPage->hide();
    auto *body = new QWidget(this);
    m_body = body;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(8, 0, 8, 8);
    QPointer<AccountContactsController> guarded(controller);
    const auto message = [&](const QString &text, bool retry) {
        column->addStretch(1);
        QLabel *label = plainLabel(text, design::TextRole::bodyMedium, body,
                                   QStringLiteral("contacts-message"));
        label->setAlignment(Qt::AlignHCenter);
        tint(label, design::Role::muted);
        column->addWidget(label);
        if (retry) {
            QPushButton *again = chat_details::textButton(QStringLiteral("Try again"), QString(),
                                                          body, QStringLiteral("contacts-retry"));
            connect(again, &QPushButton::clicked, body, [guarded] { loadFirstPage(guarded); });
            column->addWidget(again, 0, Qt::AlignHCenter);
        }
        column->addStretch(2);
    };
    // The order matters: a list still loading must not claim that there are no contacts, and a
    // failed load must show its error with a retry, not look like an empty address book.
    if (!controller || !controller->configured()) {
        message(QStringLiteral("Contacts are unavailable on this Orvo server."), false);
    } else if (controller->loading()) {
        auto *spinner = new QProgressBar(body);
        spinner->setObjectName(QStringLiteral("contacts-spinner"));
        // An equal minimum and maximum of 0 makes Qt show a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumHeight(4);
        spinner->setAccessibleName(QStringLiteral("Loading contacts"));
        column->addWidget(spinner);
        column->addStretch(1);
    } else if (controller->error()) {
        message(*controller->error(), true);
    } else {
        message(controller->query().isEmpty() ? QStringLiteral("No contacts yet.")
                                              : QStringLiteral("No matching contacts."),
                false);
    }
    m_bodySlot->addWidget(body);
}

// Builds the page at its first use and afterwards only updates it. Keeping the view and its model
// through every change is what lets the scroll position survive a rebuild.
void AccountContactsSidebarList::showRows(AccountContactsController &controller)
{
    if (!m_rowsPage) {
        m_rowsPage = new QWidget(this);
        auto *column = new QVBoxLayout(m_rowsPage);
        column->setContentsMargins(8, 0, 8, 8);
        column->setSpacing(4);
        m_model = new AccountContactsListModel(m_rowsPage);
        m_rows = new QListView(m_rowsPage);
        m_rows->setObjectName(QStringLiteral("contacts-list"));
        m_rows->setAccessibleName(QStringLiteral("Contacts"));
        m_rows->setModel(m_model);
        m_rows->setItemDelegate(new AccountContactRowDelegate(m_rows));
        // The view may measure one row and apply the result to all of them, which holds because
        // the delegate gives each row the same height.
        m_rows->setUniformItemSizes(true);
        m_rows->setSpacing(1);
        m_rows->setFrameShape(QFrame::NoFrame);
        // The view keeps no selection of its own. The selected row comes from the controller by
        // way of the model's selectedRole, so the sidebar and the details page cannot disagree.
        m_rows->setSelectionMode(QAbstractItemView::NoSelection);
        m_rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_rows->setMouseTracking(true);
        connect(m_rows, &QListView::clicked, this, [this](const QModelIndex &index) {
            choose(index);
        });
        // Covers the keyboard besides the mouse. Where the platform activates on a click, one
        // click can call choose() twice with the same row.
        connect(m_rows, &QListView::activated, this, [this](const QModelIndex &index) {
            choose(index);
        });
        column->addWidget(m_rows, 1);
        m_rowsError = plainLabel(QString(), design::TextRole::bodySmall, m_rowsPage,
                                 QStringLiteral("contacts-error"));
        tint(m_rowsError, design::Role::muted);
        column->addWidget(m_rowsError);
        m_loadMore = chat_details::textButton(QStringLiteral("Load more"), QString(), m_rowsPage,
                                              QStringLiteral("contacts-load-more"));
        connect(m_loadMore, &QPushButton::clicked, this, [this] {
            // Checked again at the click, because the controller may have changed since the button
            // was last updated: without a cursor there is no further page, and a second request
            // must not start while one is running.
            if (!m_controller || !m_controller->nextCursor() || m_controller->loadingMore())
                return;
            QCoro::Task<> loading = m_controller->load(true, m_controller->nextCursor());
            Q_UNUSED(loading)
        });
        column->addWidget(m_loadMore, 0, Qt::AlignHCenter);
        m_bodySlot->addWidget(m_rowsPage);
    }
    // Rows first, selection second: setSelectedId() looks for the affected rows among those the
    // model holds now, so a contact that has just arrived is found.
    m_model->show(controller.contacts());
    m_model->setSelectedId(controller.selectedId());
    m_rowsError->setText(controller.error().value_or(QString()));
    m_rowsError->setVisible(controller.error().has_value());
    const bool more = controller.nextCursor().has_value();
    m_loadMore->setText(controller.loadingMore() ? QString::fromUtf8("Loading…")
                                                 : QStringLiteral("Load more"));
    m_loadMore->setAccessibleName(m_loadMore->text());
    m_loadMore->setEnabled(!controller.loadingMore());
    m_loadMore->setVisible(more);
    m_rowsPage->show();
}

// Selects by id, not by row, so the controller needs no knowledge of row positions. The optional
// callback runs after the selection, when the controller has already been told of it.
void AccountContactsSidebarList::choose(const QModelIndex &index)
{
    if (!index.isValid() || !m_controller)
        return;
    m_controller->select(index.data(AccountContactsListModel::contactIdRole).toString());
    if (m_onSelect)
        m_onSelect();
}

// --- The details page ---------------------------------------------------------------------------

AccountContactDetailsPage::AccountContactDetailsPage(AccountContactsController *controller,
                                                     QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("workspace-topbar"));
    bar->setFixedHeight(kContactsBarHeight);
    auto *barLine = new QHBoxLayout(bar);
    barLine->setContentsMargins(24, 8, 24, 8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(plainLabel(QStringLiteral("Contacts"), design::TextRole::titleMedium, bar));
    m_subtitle = plainLabel(QString(), design::TextRole::bodySmall, bar,
                            QStringLiteral("contacts-subtitle"));
    tint(m_subtitle, design::Role::muted);
    titles->addWidget(m_subtitle);
    barLine->addLayout(titles, 1);
    QPushButton *add =
        iconTextButton(QStringLiteral("Add contact"), QStringLiteral("person_add"),
                       design::Variant::filledButton, QStringLiteral("contacts-add"), bar);
    // Click handlers hold the page through a guarded pointer, as edit() is a coroutine that goes
    // on after the handler returns. The page pointer is tested before the call, and edit() makes
    // its own checks after its waits.
    QPointer<AccountContactDetailsPage> self(this);
    connect(add, &QPushButton::clicked, this, [self] {
        if (self)
            self->edit(std::nullopt);
    });
    m_add = add;
    barLine->addWidget(add);
    column->addWidget(bar);
    column->addWidget(chat_details::divider(this));
    m_bodySlot = new QVBoxLayout;
    column->addLayout(m_bodySlot, 1);
    if (m_controller)
        connect(m_controller, &AccountContactsController::changed, this, [this] { rebuild(); });
    rebuild();
}

void AccountContactDetailsPage::notify(const QString &text)
{
    showTransientNotice(this, text, kContactNoticeMillis, mail_parts::kNoticeInset);
}

// The top bar is brought up to date on every change, but the body is replaced only when something
// it shows has changed. A further page that takes the list from 50 to 100 contacts leaves the body
// alone, and with it the scroll position and any text selected in the details.
void AccountContactDetailsPage::rebuild()
{
    AccountContactsController *controller = m_controller;
    const bool selected = controller && controller->selected();
    m_subtitle->setText(selected ? QStringLiteral("Shared with all of your teammates")
                                 : QStringLiteral("Shared across your account"));
    m_add->setVisible(controller && controller->configured());
    m_add->setEnabled(controller && !controller->mutating());
    Shown shown = shownNow();
    if (m_body && m_shown == shown)
        return;
    m_shown = std::move(shown);
    if (m_body) {
        // Hidden now and deleted later, since the change that leads here can start from a button
        // inside this very body.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = buildBody(this);
    m_bodySlot->addWidget(m_body);
}

// Gathers what buildBody() depends on, for rebuild() to compare. Whatever else the body comes to
// show must be added here, or the page would not follow its changes. The number of contacts is
// left out on purpose of the comparison: the body asks only whether there are some.
AccountContactDetailsPage::Shown AccountContactDetailsPage::shownNow() const
{
    Shown shown;
    AccountContactsController *controller = m_controller;
    if (!controller || !controller->configured())
        return shown;
    shown.configured = true;
    const bool empty = controller->contacts().isEmpty();
    shown.loadingEmpty = controller->loading() && empty;
    // An error matters to the body only while there are no contacts. With contacts loaded it is
    // not shown on this page, so recording it would rebuild the details for nothing.
    if (empty)
        shown.errorEmpty = controller->error();
    shown.anyContacts = !empty;
    shown.contact = controller->selected();
    shown.mutating = controller->mutating();
    return shown;
}

// Picks the first state that fits: unavailable, loading with nothing to show, failed with nothing
// to show, no selection, and last the selected contact. Loading and errors count only while the
// list is empty, so a refresh does not take the open contact away.
QWidget *AccountContactDetailsPage::buildBody(QWidget *parent)
{
    AccountContactsController *controller = m_controller;
    QPointer<AccountContactDetailsPage> self(this);
    if (!controller || !controller->configured())
        return contactMessage(QStringLiteral("cloud_off"),
                              QStringLiteral("Contacts are unavailable"),
                              QStringLiteral("Connect to an Orvo server that supports account "
                                             "contacts to manage this address book."),
                              nullptr, QStringLiteral("contacts-unavailable"), parent);
    const QList<AccountContact> &contacts = controller->contacts();
    if (controller->loading() && contacts.isEmpty()) {
        auto *holder = new QWidget(parent);
        auto *column = new QVBoxLayout(holder);
        auto *spinner = new QProgressBar(holder);
        spinner->setObjectName(QStringLiteral("contacts-page-spinner"));
        spinner->setRange(0, 0);
        spinner->setMaximumSize(160, 4);
        spinner->setAccessibleName(QStringLiteral("Loading contacts"));
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(2);
        return holder;
    }
    if (controller->error() && contacts.isEmpty()) {
        // Made without a parent because its holder does not exist yet; contactMessage() adopts it.
        QPushButton *again =
            chat_details::textButton(QStringLiteral("Try again"), QStringLiteral("refresh"),
                                     nullptr, QStringLiteral("contacts-page-retry"));
        QPointer<AccountContactsController> guarded(controller);
        connect(again, &QPushButton::clicked, this, [guarded] { loadFirstPage(guarded); });
        return contactMessage(QStringLiteral("error_outline"),
                              QStringLiteral("Could not load contacts"), *controller->error(),
                              again, QStringLiteral("contacts-load-error"), parent);
    }
    const std::optional<AccountContact> contact = controller->selected();
    if (!contact) {
        if (!contacts.isEmpty())
            return contactMessage(QStringLiteral("contacts"), QStringLiteral("Contacts"),
                                  QStringLiteral("Choose a contact from the sidebar to see its "
                                                 "details."),
                                  nullptr, QStringLiteral("contacts-choose"), parent);
        // Reached only when the load has ended without an error and without contacts, so offering
        // to add the first one is right here.
        QPushButton *add = iconTextButton(
            QStringLiteral("Add contact"), QStringLiteral("person_add"),
            design::Variant::outlinedButton, QStringLiteral("contacts-empty-add"), nullptr);
        add->setEnabled(!controller->mutating());
        connect(add, &QPushButton::clicked, this, [self] {
            if (self)
                self->edit(std::nullopt);
        });
        return contactMessage(QStringLiteral("person_add"), QStringLiteral("No contacts yet"),
                              QStringLiteral("Add a contact with an email address or phone "
                                             "number. It will be available to every teammate on "
                                             "this account."),
                              add, QStringLiteral("contacts-empty"), parent);
    }
    return buildDetails(*contact, parent);
}

QWidget *AccountContactDetailsPage::buildDetails(const AccountContact &contact, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("contact-details-") + contact.id);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *outer = new QHBoxLayout(holder);
    outer->addStretch(1);
    auto *inner = new QWidget(holder);
    // The same layout as in contactMessage(): the column widens up to 720 and is then centred
    // between the two stretches.
    inner->setMaximumWidth(kDetailsWidth);
    outer->addWidget(inner, 100);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(8);
    // A change of this flag rebuilds the body through shownNow(), so the two buttons are disabled
    // while a change runs and enabled again after it.
    const bool mutating = m_controller && m_controller->mutating();
    QPointer<AccountContactDetailsPage> self(this);

    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(initialAvatar(contact.name, 56, inner));
    auto *names = new QVBoxLayout;
    names->addWidget(plainLabel(contact.name, design::TextRole::headlineSmall, inner,
                                QStringLiteral("contact-name")));
    if (!contact.company.isEmpty()) {
        QLabel *company = plainLabel(contact.company, design::TextRole::bodyMedium, inner,
                                     QStringLiteral("contact-company"));
        tint(company, design::Role::muted);
        names->addWidget(company);
    }
    header->addLayout(names, 1);
    QPushButton *editButton =
        iconTextButton(QStringLiteral("Edit"), QStringLiteral("edit"),
                       design::Variant::outlinedButton, QStringLiteral("contact-edit"), inner);
    editButton->setEnabled(!mutating);
    // The contact is captured by copy. The parameter refers to a local of buildBody() that is gone
    // by the time of a click, and the copy also makes the action apply to the contact exactly as
    // this page shows it.
    connect(editButton, &QPushButton::clicked, this, [self, contact] {
        if (self)
            self->edit(contact);
    });
    header->addWidget(editButton, 0, Qt::AlignVCenter);
    QToolButton *deleteButton =
        chat_details::iconButton(QStringLiteral("delete"), QStringLiteral("Delete contact"), inner,
                                 QStringLiteral("contact-delete"));
    deleteButton->setEnabled(!mutating);
    connect(deleteButton, &QToolButton::clicked, this, [self, contact] {
        if (self)
            self->remove(contact);
    });
    header->addWidget(deleteButton, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(chat_details::divider(inner));

    // Adds a heading with one line per entry, or nothing at all for an empty list, so a contact
    // without phones has no bare "PHONE" heading.
    const auto section = [&](const QString &heading, const QString &icon, const QStringList &lines,
                             const QString &key) {
        if (lines.isEmpty())
            return;
        QLabel *title = plainLabel(heading, design::TextRole::sidebarSectionTitle, inner, key);
        tint(title, design::Role::muted);
        column->addWidget(title);
        for (const QString &text : lines) {
            auto *line = new QHBoxLayout;
            auto *glyph = new QLabel(inner);
            glyph->setPixmap(
                design::icon(icon, design::color(design::Role::muted), 18).pixmap(18, 18));
            line->addWidget(glyph);
            QLabel *value = plainLabel(text, design::TextRole::bodyMedium, inner);
            // Lets the user mark and copy an address or number with the mouse or the keyboard; a
            // label is not selectable by default.
            value->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
            value->setAccessibleName(text);
            line->addWidget(value, 1);
            column->addLayout(line);
        }
    };
    section(QStringLiteral("EMAIL"), QStringLiteral("mail"), contact.emails,
            QStringLiteral("contact-emails"));
    section(QStringLiteral("PHONE"), QStringLiteral("phone"), contact.phones,
            QStringLiteral("contact-phones"));
    if (!contact.notes.isEmpty()) {
        QLabel *title = plainLabel(QStringLiteral("NOTES"), design::TextRole::sidebarSectionTitle,
                                   inner, QStringLiteral("contact-notes"));
        tint(title, design::Role::muted);
        column->addWidget(title);
        QLabel *notes = plainLabel(contact.notes, design::TextRole::bodyMedium, inner);
        notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(notes);
    }
    column->addStretch(1);
    scroll->setWidget(holder);
    return scroll;
}

// One flow for adding and editing: ask the form, then create, or update when a contact was given.
// It ends quietly when the form is cancelled or another change is already running. The contact
// comes by value, so the coroutine keeps it while the form is open, even if the button that
// started the flow has been replaced.
QCoro::Task<> AccountContactDetailsPage::edit(std::optional<AccountContact> contact)
{
    if (!m_controller || !m_controller->configured() || m_controller->mutating())
        co_return;
    QPointer<AccountContactDetailsPage> self(this);
    QCoro::Task<std::optional<ContactFormValue>> asking = ContactFormDialog::ask(this, contact);
    const std::optional<ContactFormValue> value = co_await std::move(asking);
    // The form may have stayed open for a long time, so the page and its controller are checked
    // again. self comes before m_controller in the test, because reading the member needs a living
    // page.
    if (!value || !self || !m_controller)
        co_return;
    const AccountContactFields fields{value->name, value->company, value->emails, value->phones,
                                      value->notes};
    try {
        if (contact) {
            QCoro::Task<AccountContact> updating = m_controller->update(*contact, fields);
            co_await std::move(updating);
        } else {
            QCoro::Task<AccountContact> creating = m_controller->create(fields);
            co_await std::move(creating);
        }
    } catch (const ControlPlaneException &error) {
        // The save was a wait too, so the page may be gone when the failure arrives, and then
        // there is nowhere to show it.
        if (!self)
            co_return;
        // 409 is HTTP's conflict status: the contact was changed elsewhere. A box that waits for
        // OK replaces the short notice here. This method does not reload anything itself, so the
        // text relies on the controller having done so.
        if (error.statusCode() == 409) {
            auto *changed = new QMessageBox(
                QMessageBox::NoIcon, QStringLiteral("Contact changed"),
                QStringLiteral("This contact changed elsewhere. The latest version has been "
                               "reloaded; review it before making another edit."),
                QMessageBox::Ok, this);
            changed->setObjectName(QStringLiteral("contact-changed"));
            changed->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
            // open() does not block, so the box outlives this coroutine and has to delete itself
            // when it is closed.
            changed->setAttribute(Qt::WA_DeleteOnClose);
            changed->open();
        } else {
            notify(error.message());
        }
    } catch (...) {
        // Runs whether or not the page still exists; only the notice needs the page.
        ignoreFailure("saving an account contact");
        if (self)
            notify(QStringLiteral("Could not save this contact."));
    }
}

// Asks for confirmation, then deletes. The contact comes by value because both waits can outlast
// the button whose handler passed it: a rebuild in between replaces the page's body.
QCoro::Task<> AccountContactDetailsPage::remove(AccountContact contact)
{
    QPointer<AccountContactDetailsPage> self(this);
    QCoro::Task<bool> confirming = chat_details::ask(
        this, QStringLiteral("contact-delete-confirm"), QStringLiteral("Delete contact?"),
        QStringLiteral("Remove ") + contact.name + QStringLiteral(" from your account contacts?"),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    const bool yes = co_await std::move(confirming);
    // As in edit(), the page is tested before its member is read. A "no" ends the flow before the
    // controller is touched.
    if (!yes || !self || !m_controller)
        co_return;
    try {
        QCoro::Task<> deleting = m_controller->deleteContact(contact);
        co_await std::move(deleting);
    } catch (const ControlPlaneException &error) {
        if (self)
            notify(error.statusCode() == 409
                       ? QStringLiteral("This contact changed. The latest list was reloaded.")
                       : error.message());
    } catch (...) {
        ignoreFailure("deleting an account contact");
        if (self)
            notify(QStringLiteral("Could not delete this contact."));
    }
}

} // namespace orvo
