/*
 * Drives the contact form's check, the sidebar list and the details page, the views through a real
 * AccountContactsController whose service calls are answered by the fixture. Fields of the fixture
 * steer the answers, such as failNextPage and secondPage, while others record what was asked for.
 * The answers are coroutines and the views catch up through the event loop, so the tests let
 * events run between an action and a look at its result. Widgets are found by object name, which
 * makes those names part of what is tested.
 */
#include "ui/contacts/account_contacts_views.h"

#include "core/clock.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/theme.h"

#include "support/async.h"
#include "support/docs_picture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>

namespace orvo {
namespace {

// Several rounds, because handling one event can post the next, as when a finished load leads to a
// view update. It doesn't wait for time to pass; longer flows use test::processEventsUntil.
void contactsSettle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // processEvents() called outside a running event loop leaves deleteLater() requests pending,
    // so they are sent here. Otherwise findChild() could still return widgets that a view has
    // already given up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Contacts made with the same id stand for the same contact, which several tests use to vary one
// detail at a time.
AccountContact contact(const char *id, const char *name, const char *company = "",
                       QStringList emails = {}, QStringList phones = {}, const char *notes = "")
{
    AccountContact made;
    made.id = QString::fromUtf8(id);
    made.name = QString::fromUtf8(name);
    made.company = QString::fromUtf8(company);
    made.emails = std::move(emails);
    made.phones = std::move(phones);
    made.notes = QString::fromUtf8(notes);
    return made;
}

// The parameters are taken by value so that the coroutine's frame owns them and doesn't depend on
// the caller's temporaries.
QCoro::Task<AccountContactPage> contactsPageOf(QList<AccountContact> contacts,
                                               std::optional<QString> next)
{
    co_return AccountContactPage{std::move(contacts), std::move(next)};
}

QCoro::Task<AccountContactPage> failedContactsPage()
{
    throw ControlPlaneException(QStringLiteral("The contacts service is busy."));
    // Not reached, but it makes this function a coroutine. Without it the exception would leave
    // the call itself instead of being stored in the task and rethrown where the task is awaited.
    co_return AccountContactPage{};
}

// 409 is the HTTP status for a conflict: the update callback uses it to play an edit made on an
// outdated contact.
QCoro::Task<AccountContact> conflictingContact()
{
    throw ControlPlaneException(QStringLiteral("Changed."), 409);
    co_return AccountContact{};
}

// Visibility matters because a closed dialog can live on until its deletion is handled. The result
// is null when nothing visible has the name, or when the widget found isn't a QDialog.
QDialog *openContactsDialog(const QString &key)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == key && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    // Also finds a dialog that sits inside another widget and so isn't a top-level one.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == key && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

TEST(ContactForm, ChecksInOrderCountingCodePoints)
{
    // One code point, but two UTF-16 units in a QString. 120 of them make a size() of 240 and must
    // still be accepted as a name of 120 characters.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // One more than the eight allowed; each address is short, so only the count can fail.
    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine << QStringLiteral("p%1@example.test").arg(i);
    // The last column holds a short word for the expected message: "name", "reach" or "limits".
    struct Case {
        QString name, company, emails, phones, notes;
        const char *error; // none: accepted
    };
    const QString nameRule =
        QStringLiteral("Enter a name up to 120 characters and a company up to 160 characters.");
    const QString limits = QStringLiteral(
        "Use up to 8 emails (254 characters each) and phone numbers (64 characters each); notes "
        "must be under 4096 characters.");
    // Lengths sit just inside and just outside a limit, as with 120 and 121 for the name. A name
    // of blanks counts as empty, and a field holding only separators counts as no address at all.
    // Addresses like "a@x" pass.
    const Case cases[] = {
        {QStringLiteral("   "), {}, QStringLiteral("a@x"), {}, {}, "name"},
        {emoji.repeated(120), {}, QStringLiteral("a@x"), {}, {}, nullptr},
        {emoji.repeated(121), {}, QStringLiteral("a@x"), {}, {}, "name"},
        {QStringLiteral("Ann"), QString(161, u'c'), QStringLiteral("a@x"), {}, {}, "name"},
        {QStringLiteral("Ann"), {}, QStringLiteral(" ,; \n"), {}, {}, "reach"},
        {QStringLiteral("Ann"), {}, nine.join(QLatin1Char('\n')), {}, {}, "limits"},
        {QStringLiteral("Ann"), {}, QString(255, u'e'), {}, {}, "limits"},
        {QStringLiteral("Ann"), {}, {}, QString(65, u'5'), {}, "limits"},
        {QStringLiteral("Ann"), {}, {}, QStringLiteral("+1 555"), QString(4096, u'n'), nullptr},
        {QStringLiteral("Ann"), {}, {}, QStringLiteral("+1 555"), QString(4097, u'n'), "limits"},
    };
    for (const Case &c : cases) {
        const ContactFormCheck check =
            checkContactForm(c.name, c.company, c.emails, c.phones, c.notes);
        // No word means no error, so an empty string is expected; "limits" is what remains after
        // the two others.
        const QString expected =
            !c.error                        ? QString()
            : QByteArray(c.error) == "name" ? nameRule
            : QByteArray(c.error) == "reach"
                ? QStringLiteral("Add at least one email address or phone number.")
                : limits;
        EXPECT_EQ(check.error, expected)
            << c.name.left(8).toStdString() << " " << (c.error ? c.error : "ok");
        // A value is there exactly when there is no error.
        EXPECT_EQ(check.value.has_value(), !c.error);
    }
    // Commas, semicolons and line breaks separate entries. Each entry is trimmed and empty ones
    // are dropped, so the run of separators after "c@x" adds nothing.
    EXPECT_EQ(contactFormEntries(QStringLiteral("a@x, b@x; c@x\n\n ;,\n d@x ")),
              (QStringList{"a@x", "b@x", "c@x", "d@x"}));
    // Name and company are trimmed, while notes keep their spaces as typed.
    const ContactFormCheck kept =
        checkContactForm(QStringLiteral("  Ann  "), QStringLiteral(" Co "), QStringLiteral("a@x"),
                         {}, QStringLiteral(" n "));
    EXPECT_EQ(kept.value, (ContactFormValue{"Ann", "Co", {"a@x"}, {}, " n "}));
}

// The callbacks capture this fixture, so a controller must not outlive it. The tests keep the
// controller in a local variable and declare the view after it, so the view is destroyed first.
class ContactsViewsTest : public ::testing::Test {
protected:
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }

    // `first` is the list each load without a cursor starts with, and `next` is the cursor handed
    // out with it; leaving `next` out makes the first page the only one. Events are run before
    // returning, so anything set off by the new callbacks has had its turn.
    std::unique_ptr<AccountContactsController> controllerWith(QList<AccountContact> first,
                                                              std::optional<QString> next = {})
    {
        auto controller = std::make_unique<AccountContactsController>(
            true, [] { return true; }, &clock);
        AccountContactsCallbacks callbacks;
        // Only the cursor decides which page is returned: any cursor gives secondPage, which is
        // also the last. The query is recorded but filters nothing, so a search returns the same
        // contacts.
        callbacks.listContacts = [this, first, next](QString query, std::optional<QString> cursor) {
            queries << query;
            if (failNextPage) {
                // Cleared at once, so exactly one load fails and pressing the button again
                // succeeds.
                failNextPage = false;
                return failedContactsPage();
            }
            if (cursor)
                return contactsPageOf(secondPage, std::nullopt);
            // `first` is a copy from the time of the call, but `stored` is read at each load, so a
            // contact created meanwhile shows up on the next first page.
            return contactsPageOf(first + stored, next);
        };
        // Each contact created gets the id "new", so a test can create only one without a clash.
        callbacks.createContact = [this](AccountContactFields fields) {
            created << fields.name;
            stored << contact("new", fields.name.toUtf8().constData(), "", fields.emails,
                              fields.phones);
            return updated(stored.last());
        };
        // Every update ends in a conflict; it is counted first, so the count includes the failed
        // ones.
        callbacks.updateContact = [this](QString, std::int64_t, AccountContactFields) {
            ++updates;
            return conflictingContact();
        };
        // Only notes the id. The contact stays in `stored`, so a later first page would list it
        // again.
        callbacks.deleteContact = [this](QString id, std::int64_t) -> QCoro::Task<> {
            deleted << id;
            return done();
        };
        controller->setCallbacks(callbacks);
        contactsSettle();
        return controller;
    }

    static QCoro::Task<AccountContact> updated(AccountContact value) { co_return value; }
    static QCoro::Task<> done() { co_return; }

    // Handed to the controller by address. No test here moves it.
    ManualClock clock;
    // One entry for each page asked for, including further pages and the load that fails.
    QStringList queries;
    QStringList created;
    QStringList deleted;
    int updates = 0;
    bool failNextPage = false;
    QList<AccountContact> secondPage;
    QList<AccountContact> stored; // what the server keeps of the creations
};

TEST_F(ContactsViewsTest, SidebarListSearchesPagesAndSelects)
{
    // "b" comes again under another name. The first page has a and b, the second c and b, so the
    // list must end with three rows, a, b and c, and not four.
    secondPage = {contact("c", "Cy", "", {}, {QStringLiteral("+1 555 0100")}),
                  contact("b", "Bobby", "", {QStringLiteral("bob@x")})};
    auto controller = controllerWith(
        {contact("a", "Ann", "Acme"), contact("b", "Bob", "", {QStringLiteral("bob@x")})},
        QStringLiteral("next"));
    AccountContactsSidebarList list;
    int selections = 0;
    list.setOnSelect([&] { ++selections; });
    list.setController(controller.get());
    list.resize(300, 600);
    list.show();
    contactsSettle();
    EXPECT_EQ(list.findChild<QLabel *>(QStringLiteral("contacts-count"))->text(),
              QStringLiteral("2"));
    // Kept to the end of the test: the later comparison with this pointer shows that the list
    // widget wasn't replaced when a page was added.
    auto *rows = list.findChild<QListView *>(QStringLiteral("contacts-list"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->accessibleName(), QStringLiteral("Contacts"));
    // A row reads as the name and one more detail, here the company. "Cy" has neither company nor
    // email, so the phone number takes that place below.
    EXPECT_EQ(rows->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Ann, Acme"));
    EXPECT_EQ(list.findChild<QToolButton *>(QStringLiteral("contacts-refresh"))->accessibleName(),
              QStringLiteral("Refresh contacts"));

    // A failed further page keeps the rows, the error under them and the button.
    failNextPage = true;
    list.findChild<QPushButton *>(QStringLiteral("contacts-load-more"))->click();
    contactsSettle();
    EXPECT_EQ(list.findChild<QLabel *>(QStringLiteral("contacts-error"))->text(),
              QStringLiteral("The contacts service is busy."));
    ASSERT_TRUE(list.findChild<QPushButton *>(QStringLiteral("contacts-load-more")));
    ASSERT_TRUE(list.findChild<QPushButton *>(QStringLiteral("contacts-load-more"))->isVisible());
    // The same button tries again, and this time the page arrives.
    list.findChild<QPushButton *>(QStringLiteral("contacts-load-more"))->click();
    contactsSettle();
    EXPECT_EQ(list.findChild<QLabel *>(QStringLiteral("contacts-count"))->text(),
              QStringLiteral("3"));
    // The last page leaves no "Load more" to press.
    const auto *more = list.findChild<QPushButton *>(QStringLiteral("contacts-load-more"));
    EXPECT_TRUE(!more || more->isHidden());
    // The further page was added to the same list: the rows before it stay where they were.
    ASSERT_EQ(list.findChild<QListView *>(QStringLiteral("contacts-list")), rows);
    ASSERT_EQ(rows->model()->rowCount(), 3);
    const QModelIndex third = rows->model()->index(2, 0);
    EXPECT_EQ(third.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Cy, +1 555 0100"));

    // Enter on the keyboard's row selects it; the row then reads as selected.
    rows->setFocus();
    rows->setCurrentIndex(third);
    // Return is sent to the list itself, as it is the list that turns the key into a selection.
    QTest::keyClick(rows, Qt::Key_Return);
    contactsSettle();
    EXPECT_EQ(controller->selectedId(), QStringLiteral("c"));
    // One call in all: neither loading the pages nor moving the current row was reported as a
    // selection.
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(rows->model()->index(2, 0).data(Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("Selected"));
    EXPECT_EQ(rows->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(),
              QString());

    // Enter loads at once; an account change empties the box.
    auto *search = list.findChild<QLineEdit *>(QStringLiteral("contacts-search"));
    // Drops the loads made so far, so that only those caused by typing remain.
    queries.clear();
    QTest::keyClicks(search, QStringLiteral("bo"));
    QTest::keyClick(search, Qt::Key_Return);
    contactsSettle();
    // Exactly one load, with the whole text: the "b" on the way there asked for nothing, and
    // Return didn't add a second load for "bo".
    EXPECT_EQ(queries, QStringList{QStringLiteral("bo")});
    controller->resetForAccount(true, [] { return true; });
    contactsSettle();
    EXPECT_EQ(search->text(), QString());
}

// Rows keep pictures of what they paint: a picture kept for one contact is never shown for
// another, and a row paints alike whether its picture was kept or made anew.
TEST_F(ContactsViewsTest, EachRowPaintsItsOwnContact)
{
    // Builds a new controller and list for each picture, so only state shared by the whole
    // process, such as QPixmapCache, can carry over from one call to the next.
    const auto picture = [this](const AccountContact &shown, bool selected) {
        // The first row is selected on its own; the row looked at is the second.
        auto controller = controllerWith({contact("z", "Zed"), shown});
        AccountContactsSidebarList list;
        list.setController(controller.get());
        list.resize(300, 240);
        list.show();
        contactsSettle();
        if (selected)
            controller->select(shown.id);
        contactsSettle();
        auto *rows = list.findChild<QListView *>(QStringLiteral("contacts-list"));
        // A null image reports the failure, since the ASSERT macros can't be used in a function
        // that returns a value.
        if (!rows || rows->model()->rowCount() != 2)
            return QImage();
        // Grabs only the second row's rectangle from the viewport, so the first row can't affect
        // the comparison.
        return rows->viewport()->grab(rows->visualRect(rows->model()->index(1, 0))).toImage();
    };
    // The pictures share the id "a" and differ in name, company or selection alone. A picture kept
    // under the id only would come back for the wrong content and make two of them equal.
    const QImage ann = picture(contact("a", "Ann", "Acme"), false);
    ASSERT_FALSE(ann.isNull());
    const QImage anne = picture(contact("a", "Anne", "Acme"), false);
    const QImage otherLine = picture(contact("a", "Ann", "Acme Two"), false);
    const QImage chosen = picture(contact("a", "Ann", "Acme"), true);
    EXPECT_NE(ann, anne);
    EXPECT_NE(ann, otherLine);
    EXPECT_NE(ann, chosen);
    // From here the first picture of each kind has to be painted anew, and it must match the one
    // from before pixel for pixel.
    QPixmapCache::clear();
    EXPECT_EQ(picture(contact("a", "Anne", "Acme"), false), anne);
    EXPECT_EQ(picture(contact("a", "Ann", "Acme"), true), chosen);
    EXPECT_EQ(picture(contact("a", "Ann", "Acme"), false), ann);
}

TEST_F(ContactsViewsTest, DetailsPageKeepsTheShownContactWhileMorePagesArrive)
{
    // "Cy" is only on the second page, so selecting "c" further down relies on that page having
    // arrived.
    secondPage = {contact("c", "Cy", "", {}, {QStringLiteral("+1 555 0100")})};
    auto controller = controllerWith({contact("a", "Ann", "Acme")}, QStringLiteral("next"));
    AccountContactDetailsPage page(controller.get());
    page.resize(900, 700);
    page.show();
    controller->select(QStringLiteral("a"));
    contactsSettle();
    // A QPointer turns null when its widget is destroyed, which is how the test tells a rebuilt
    // page from one left alone.
    QPointer<QWidget> shown = page.findChild<QWidget *>(QStringLiteral("contact-details-a"));
    ASSERT_TRUE(shown);

    // Another page of contacts leaves what the page shows alike: the same widgets stay.
    QCoro::Task<> more = controller->load(true, QStringLiteral("next"));
    // The load was started on the controller directly, with the cursor the first page handed out.
    contactsSettle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Makes sure the further page really arrived; otherwise the surviving widget would prove
    // nothing.
    EXPECT_EQ(controller->contacts().size(), 2);
    EXPECT_TRUE(shown);

    // Choosing another contact does show it.
    controller->select(QStringLiteral("c"));
    contactsSettle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The old widget must be destroyed, not just hidden.
    EXPECT_FALSE(shown);
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("contact-details-c")));
}

TEST_F(ContactsViewsTest, DetailsPageShowsSectionsAndRunsTheFlows)
{
    auto controller = controllerWith({});
    AccountContactDetailsPage page(controller.get());
    page.resize(900, 700);
    page.show();
    contactsSettle();
    // Looked up once and read again after the contact is created, so the label has to be updated
    // in place and not replaced.
    auto *subtitle = page.findChild<QLabel *>(QStringLiteral("contacts-subtitle"));
    EXPECT_EQ(subtitle->text(), QStringLiteral("Shared across your account"));
    ASSERT_TRUE(page.findChild<QWidget *>(QStringLiteral("contacts-empty")));

    // The form opens with the name focused; cancelling calls nothing.
    page.findChild<QPushButton *>(QStringLiteral("contacts-add"))->click();
    contactsSettle();
    // The dialog is looked up by name among the application's widgets, not as a child of the page.
    QDialog *form = openContactsDialog(QStringLiteral("contact-form"));
    ASSERT_TRUE(form);
    EXPECT_EQ(QApplication::focusWidget(),
              form->findChild<QLineEdit *>(QStringLiteral("contact-form-name")));
    form->findChild<QPushButton *>(QStringLiteral("contact-form-cancel"))->click();
    contactsSettle();
    // Nothing may have reached the create callback after "Cancel".
    EXPECT_TRUE(created.isEmpty());

    page.findChild<QPushButton *>(QStringLiteral("contacts-add"))->click();
    contactsSettle();
    // Looked up again because this is a second form; the cancelled one may already be deleted.
    form = openContactsDialog(QStringLiteral("contact-form"));
    ASSERT_TRUE(form);
    form->findChild<QLineEdit *>(QStringLiteral("contact-form-name"))
        ->setText(QStringLiteral("Dee"));
    // With a name but no way to reach the person, saving is refused. The same form stays open with
    // the error, and the steps below fill in the missing phone number and save again.
    form->findChild<QPushButton *>(QStringLiteral("contact-form-save"))->click();
    contactsSettle();
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("contact-form-error"))->text(),
              QStringLiteral("Add at least one email address or phone number."));
    form->findChild<QPlainTextEdit *>(QStringLiteral("contact-form-phones"))
        ->setPlainText(QStringLiteral("+1 555 0199"));
    form->findChild<QPushButton *>(QStringLiteral("contact-form-save"))->click();
    // A creation is through when the new contact is selected, so the test waits for that and not
    // for a set number of event rounds.
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->selected().has_value(); }))
        << created.join(QLatin1Char(',')).toStdString() << " / "
        << controller->error().value_or(QStringLiteral("-")).toStdString() << " / "
        << form->findChild<QLabel *>(QStringLiteral("contact-form-error"))->text().toStdString();
    contactsSettle();
    EXPECT_EQ(created, QStringList{QStringLiteral("Dee")});
    // The subtitle differs from the one shown while there were no contacts.
    EXPECT_EQ(subtitle->text(), QStringLiteral("Shared with all of your teammates"));
    // Only sections with content are built. "Dee" has a phone number but no email and no notes.
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("contact-emails")));
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("contact-phones")));
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("contact-notes")));
    // ORVO_UPDATE_DOCS_IMAGES=1 saves docs/contacts.png: a new contact's details.
    test::saveDocsPicture(page.grab().toImage(), QStringLiteral("contacts.png"));

    // A stale edit says so in a dialog.
    page.findChild<QPushButton *>(QStringLiteral("contact-edit"))->click();
    contactsSettle();
    form = openContactsDialog(QStringLiteral("contact-form"));
    ASSERT_TRUE(form);
    // Saved without changing anything: the form still sends the update, and the callback answers
    // with the conflict.
    form->findChild<QPushButton *>(QStringLiteral("contact-form-save"))->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return openContactsDialog(QStringLiteral("contact-changed")) != nullptr; }));
    auto *changed =
        qobject_cast<QMessageBox *>(openContactsDialog(QStringLiteral("contact-changed")));
    EXPECT_EQ(changed->windowTitle(), QStringLiteral("Contact changed"));
    EXPECT_EQ(changed->text(), QStringLiteral("This contact changed elsewhere. The latest version "
                                              "has been reloaded; review it before making another "
                                              "edit."));
    // The message has to be dismissed before the test goes on to the page's delete button.
    changed->button(QMessageBox::Ok)->click();
    contactsSettle();
    // One attempt only: the conflict isn't answered by sending the edit again.
    EXPECT_EQ(updates, 1);

    // Deleting asks first; "Cancel" calls nothing.
    EXPECT_EQ(page.findChild<QToolButton *>(QStringLiteral("contact-delete"))->accessibleName(),
              QStringLiteral("Delete contact"));
    // "Cancel" has to come first, because after a confirmed deletion there is no contact left to
    // ask about.
    for (const bool confirm : {false, true}) {
        page.findChild<QToolButton *>(QStringLiteral("contact-delete"))->click();
        contactsSettle();
        QDialog *question = openContactsDialog(QStringLiteral("contact-delete-confirm-dialog"));
        ASSERT_TRUE(question);
        for (QPushButton *button : question->findChildren<QPushButton *>()) {
            // The button is picked by its visible text, so changing that wording means changing
            // this test.
            if (button->text() == (confirm ? QStringLiteral("Delete") : QStringLiteral("Cancel"))) {
                button->click();
                break;
            }
        }
        contactsSettle();
        // The list of ids adds up over both rounds: still empty after "Cancel", one entry after
        // "Delete".
        EXPECT_EQ(deleted.size(), confirm ? 1 : 0);
    }
    // The contact must also leave the controller's own list, which may take more event rounds than
    // the call itself.
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->contacts().isEmpty(); }));
}

} // namespace
} // namespace orvo
