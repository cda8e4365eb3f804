/*
 * Tests AccountContactsController, which keeps a searchable, paged list of contacts with a
 * selection and changes it through callbacks. The fixture supplies callbacks that record each call
 * and leave it open, so a test decides when and how it is answered and can put a search, change,
 * reset or session end in between. Time comes from a manual clock, so the search delay passes when
 * a test advances it. After answering a call, a test must process events or await the task before
 * it looks at the controller.
 */
#include "core/clock.h"
#include "core/completion.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include "support/async.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace orvo {
namespace {

// One answer a test gives to a call it holds open.
template <typename T> struct HeldAnswer {
    // An answer needs one of the two fields. The failure is looked at first, and without one the
    // value is dereferenced unchecked.
    std::optional<T> value;
    std::exception_ptr failure;
};

// Takes the completion by value while the fixture keeps its own copy in the call record.
// Completing that copy resumes this task, so both must share one state.
template <typename T> QCoro::Task<T> answeredWith(Completion<HeldAnswer<T>> answer)
{
    QCoro::Task<HeldAnswer<T>> waiting = answer.wait();
    HeldAnswer<T> given = co_await std::move(waiting);
    if (given.failure)
        std::rethrow_exception(given.failure);
    co_return std::move(*given.value);
}

// Deletion returns nothing, so the bool is a mere placeholder for the answer type; just the
// failure is looked at.
QCoro::Task<> answeredVoid(Completion<HeldAnswer<bool>> answer)
{
    QCoro::Task<HeldAnswer<bool>> waiting = answer.wait();
    HeldAnswer<bool> given = co_await std::move(waiting);
    if (given.failure)
        std::rethrow_exception(given.failure);
}

// Leaving out the status gives a failure without an HTTP code. The conflict test passes 409, which
// makes the controller reload.
template <typename T>
HeldAnswer<T> failedWith(QString message, std::optional<int> status = std::nullopt)
{
    return {std::nullopt, std::make_exception_ptr(ControlPlaneException(message, status))};
}

AccountContact bookContact(const char *id, const char *name, std::int64_t version = 1)
{
    AccountContact made;
    made.id = QString::fromUtf8(id);
    made.name = QString::fromUtf8(name);
    made.emails = {made.name.toLower() + QStringLiteral("@example.test")};
    made.version = version;
    return made;
}

// The address here differs from the one bookContact derives, and creations answered with such a
// contact are still accepted. A reply is therefore not matched on its addresses.
AccountContactFields fieldsNamed(const char *name)
{
    AccountContactFields fields;
    fields.name = QString::fromUtf8(name);
    fields.emails = {QStringLiteral("x@example.test")};
    return fields;
}

QStringList idsOf(const QList<AccountContact> &contacts)
{
    QStringList ids;
    for (const AccountContact &each : contacts)
        ids << each.id;
    return ids;
}

// The controller over callbacks that record each call and wait for the test's answer.
class ContactsFixture : public ::testing::Test {
protected:
    struct PageCall {
        QString query;
        // Empty for a first page; a further page carries the cursor that the page before it
        // returned.
        std::optional<QString> cursor;
        Completion<HeldAnswer<AccountContactPage>> answer;
    };
    // One record serves creating, updating and deleting. A creation leaves the id empty and the
    // version 0, a deletion leaves the fields empty. Creations and updates are answered through
    // answer, deletions through deleted.
    struct ChangeCall {
        QString id;
        std::int64_t version = 0;
        AccountContactFields fields;
        Completion<HeldAnswer<AccountContact>> answer;
        Completion<HeldAnswer<bool>> deleted;
    };

    // The lambdas capture the fixture, so a controller must not outlive it. The tests hold their
    // controllers in local variables, which go first.
    AccountContactsCallbacks callbacks()
    {
        AccountContactsCallbacks made;
        made.listContacts = [this](QString query, std::optional<QString> cursor) {
            // The record has to be stored before the task is made, because the task must wait on
            // the same completion the test will later find in pages.
            pages.push_back({query, cursor, {}});
            return answeredWith<AccountContactPage>(pages.back().answer);
        };
        made.createContact = [this](AccountContactFields fields) {
            changes.push_back({QString(), 0, fields, {}, {}});
            return answeredWith<AccountContact>(changes.back().answer);
        };
        made.updateContact = [this](QString id, std::int64_t version, AccountContactFields fields) {
            changes.push_back({id, version, fields, {}, {}});
            return answeredWith<AccountContact>(changes.back().answer);
        };
        made.deleteContact = [this](QString id, std::int64_t version) {
            changes.push_back({id, version, {}, {}, {}});
            return answeredVoid(changes.back().deleted);
        };
        return made;
    }

    // The session check reads sessionHolds at the time of the call, so a test can end the session
    // by clearing the flag while a request is open.
    std::unique_ptr<AccountContactsController> make(bool configured = true)
    {
        auto controller = std::make_unique<AccountContactsController>(
            configured, [this] { return sessionHolds; }, &clock);
        controller->setCallbacks(callbacks());
        // From here on a configured controller has its first page request in pages, still
        // unanswered; an unconfigured one has made no request.
        QCoreApplication::processEvents();
        return controller;
    }

    // Starts the controller with a first page answered.
    std::unique_ptr<AccountContactsController> loaded(QList<AccountContact> contacts,
                                                      std::optional<QString> cursor = {})
    {
        auto controller = make();
        answerHeldPage(0, std::move(contacts), std::move(cursor));
        return controller;
    }

    // Answers the request with this index and lets the controller take the page in before
    // returning. The at call throws if no such request was made, which ends the test with a clear
    // failure.
    void answerHeldPage(size_t index, QList<AccountContact> contacts,
                        std::optional<QString> cursor = {})
    {
        pages.at(index).answer.complete({AccountContactPage{contacts, cursor}, nullptr});
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    bool sessionHolds = true;
    // Holds the requests in the order they were made and is not cleared during a test. Index 0 is
    // the first page, and later indexes count on from there.
    std::deque<PageCall> pages;
    std::deque<ChangeCall> changes;
};

TEST_F(ContactsFixture, SearchWaitsForTheLastTextAndRefusesLongOnes)
{
    auto controller = loaded({bookContact("a", "Ann")});
    QSignalSpy notified(controller.get(), &AccountContactsController::changed);

    controller->search(QStringLiteral("an"));
    clock.advance(200);
    // New text starts the 300 ms wait again. The first text would have loaded 100 ms after this
    // call, yet at 299 ms there is still just the first page request, and one more millisecond
    // sends the trimmed text.
    controller->search(QStringLiteral("  ann "));
    clock.advance(299);
    EXPECT_EQ(pages.size(), 1u);
    clock.advance(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].query, QStringLiteral("ann"));
    answerHeldPage(1, {bookContact("a", "Ann")});

    // The same text once trimmed: no load and no notification.
    notified.clear();
    controller->search(QStringLiteral("ann  "));
    clock.advance(1000);
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_EQ(notified.count(), 0);

    // 120 code points pass even when they take 240 UTF-16 units; 121 do not.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Each emoji is one code point but two UTF-16 units, so a limit on QString::size would already
    // refuse 61 of them.
    controller->search(emoji.repeated(121));
    EXPECT_EQ(controller->error(), QStringLiteral("Search must be 120 characters or fewer."));
    // A refused search sets the error and leaves the query, the rows and the timer as they were.
    EXPECT_EQ(controller->query(), QStringLiteral("ann"));
    EXPECT_EQ(idsOf(controller->contacts()), QStringList{QStringLiteral("a")});
    clock.advance(1000);
    EXPECT_EQ(pages.size(), 2u);
    controller->search(emoji.repeated(120));
    EXPECT_EQ(controller->error(), std::nullopt);
    EXPECT_EQ(controller->query(), emoji.repeated(120));
}

TEST_F(ContactsFixture, ASearchDuringALoadIsLoadedRightAfterIt)
{
    auto controller = make();
    ASSERT_EQ(pages.size(), 1u);
    // The query changes at once, but the delay runs out while the first page is still open, so no
    // second request goes out yet.
    controller->search(QStringLiteral("bo"));
    clock.advance(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(pages.size(), 1u) << "a load runs: the debounced one is dropped";

    // This page answers the older, empty query and is still shown. When it ends, the controller
    // sees that the query has become bo and loads again without a further delay.
    answerHeldPage(0, {bookContact("a", "Ann"), bookContact("b", "Bob")});
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"a", "b"}));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].query, QStringLiteral("bo"));
    // Loading stays true across the two requests, as the second starts when the first ends.
    EXPECT_TRUE(controller->loading());
    answerHeldPage(1, {bookContact("b", "Bob")});
    EXPECT_EQ(idsOf(controller->contacts()), QStringList{"b"});
    EXPECT_FALSE(controller->loading());
}

TEST_F(ContactsFixture, LoadMoreMergesByIdAndKeepsTheSelection)
{
    auto controller =
        loaded({bookContact("a", "Ann"), bookContact("b", "Bob")}, QStringLiteral("c1"));
    // With nothing selected before, the first page selects its first contact.
    EXPECT_EQ(controller->selectedId(), QStringLiteral("a"));
    controller->select(QStringLiteral("b"));
    // An id that is not in the list is ignored, so b stays selected.
    controller->select(QStringLiteral("nobody"));
    EXPECT_EQ(controller->selectedId(), QStringLiteral("b"));

    test::await(controller->load(true, std::nullopt));
    EXPECT_EQ(pages.size(), 1u) << "no cursor: nothing to append";

    QCoro::Task<> more = controller->load(true, controller->nextCursor());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].cursor, QStringLiteral("c1"));
    EXPECT_TRUE(controller->loadingMore());
    // Contact b is already in the list and is replaced at index 1, while c is new and goes to the
    // end. The page brings no cursor, so there is nothing more to load.
    answerHeldPage(1, {bookContact("c", "Cy"), bookContact("b", "Bobby", 2)});
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(controller->contacts()[1].name, QStringLiteral("Bobby"));
    EXPECT_EQ(controller->nextCursor(), std::nullopt);
    EXPECT_EQ(controller->selectedId(), QStringLiteral("b"));

    // A first page without the selected contact selects its first; an empty one selects none.
    controller->search(QStringLiteral("c"));
    clock.advance(300);
    QCoreApplication::processEvents();
    answerHeldPage(2, {bookContact("c", "Cy")});
    EXPECT_EQ(controller->selectedId(), QStringLiteral("c"));
    controller->search(QStringLiteral("zz"));
    clock.advance(300);
    QCoreApplication::processEvents();
    answerHeldPage(3, {});
    EXPECT_EQ(controller->selectedId(), std::nullopt);
}

// Further pages merge at the places the list has after changes made between them.
TEST_F(ContactsFixture, FurtherPagesMergeAtThePlacesLeftByChanges)
{
    auto controller =
        loaded({bookContact("a", "Ann"), bookContact("b", "Bob")}, QStringLiteral("c1"));
    QCoro::Task<> second = controller->load(true, controller->nextCursor());
    answerHeldPage(1, {bookContact("c", "Cy")}, QStringLiteral("c2"));
    ASSERT_EQ(idsOf(controller->contacts()), (QStringList{"a", "b", "c"}));

    // Removing a moves b from index 1 to 0 and c from 2 to 1. If the next page used the old
    // places, Bobby would overwrite Cy.
    QCoro::Task<> deleting = controller->deleteContact(controller->contacts()[0]);
    changes[0].deleted.complete({true, nullptr});
    test::await(std::move(deleting));
    QCoro::Task<> third = controller->load(true, controller->nextCursor());
    answerHeldPage(2, {bookContact("b", "Bobby", 3), bookContact("d", "Dee")},
                   QStringLiteral("c3"));
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"b", "c", "d"}));
    EXPECT_EQ(controller->contacts()[0].name, QStringLiteral("Bobby"));
    EXPECT_EQ(controller->contacts()[1].name, QStringLiteral("Cy"));

    // A created contact goes to the front and moves the others back by one, so the next page has
    // to find c at index 2 instead of 1.
    QCoro::Task<AccountContact> creating = controller->create(fieldsNamed("Nia"));
    changes[1].answer.complete({bookContact("n", "Nia"), nullptr});
    test::await(std::move(creating));
    QCoro::Task<> fourth = controller->load(true, controller->nextCursor());
    answerHeldPage(3, {bookContact("c", "Cyrus", 4), bookContact("e", "Eve")});
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"n", "b", "c", "d", "e"}));
    EXPECT_EQ(controller->contacts()[2].name, QStringLiteral("Cyrus"));
    EXPECT_EQ(controller->contacts()[3].name, QStringLiteral("Dee"));
}

TEST_F(ContactsFixture, AFailedFurtherPageKeepsRowsAndCursor)
{
    auto controller = loaded({bookContact("a", "Ann")}, QStringLiteral("c1"));
    QCoro::Task<> more = controller->load(true, controller->nextCursor());
    pages[1].answer.complete(failedWith<AccountContactPage>(QStringLiteral("The server is busy.")));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->error(), QStringLiteral("The server is busy."));
    EXPECT_EQ(idsOf(controller->contacts()), QStringList{"a"});
    // The cursor survives the failure, so the same page can be asked for again.
    EXPECT_EQ(controller->nextCursor(), QStringLiteral("c1"));
    EXPECT_FALSE(controller->loadingMore());
}

TEST_F(ContactsFixture, ACreationDuringALoadDropsTheLoad)
{
    auto controller = make();
    ASSERT_TRUE(controller->loading());
    QCoro::Task<AccountContact> creating = controller->create(fieldsNamed("Dee"));
    // The creation gives up the running load at once, before either request is answered.
    EXPECT_FALSE(controller->loading());
    EXPECT_TRUE(controller->mutating());

    // The dropped request is still answered later, so the controller has to recognise the late
    // page as outdated instead of showing it.
    answerHeldPage(0, {bookContact("a", "Ann")});
    EXPECT_TRUE(controller->contacts().isEmpty()) << "the stale page changes nothing";

    changes[0].answer.complete({bookContact("d", "Dee"), nullptr});
    const AccountContact created = test::await(std::move(creating));
    EXPECT_EQ(created.id, QStringLiteral("d"));
    EXPECT_EQ(idsOf(controller->contacts()), QStringList{"d"});
    EXPECT_EQ(controller->selectedId(), QStringLiteral("d"));
    EXPECT_FALSE(controller->mutating());
    EXPECT_EQ(pages.size(), 1u) << "an empty query keeps the list the creation made";
}

TEST_F(ContactsFixture, ACreationUnderASearchReloadsTheFirstPage)
{
    auto controller = loaded({bookContact("a", "Ann")});
    controller->search(QStringLiteral("an"));
    clock.advance(300);
    QCoreApplication::processEvents();
    answerHeldPage(1, {bookContact("a", "Ann")});

    // With a search active, the creation is followed by a fresh first page of that search. With an
    // empty query, as in the test above, the list is kept and no request follows.
    QCoro::Task<AccountContact> creating = controller->create(fieldsNamed("Dana"));
    changes[0].answer.complete({bookContact("d", "Dana"), nullptr});
    test::await(std::move(creating));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].query, QStringLiteral("an"));
    EXPECT_EQ(pages[2].cursor, std::nullopt);
}

TEST_F(ContactsFixture, AChangeThatCannotStartOrFinishRaises)
{
    auto controller = loaded({bookContact("a", "Ann")});
    QCoro::Task<AccountContact> first = controller->create(fieldsNamed("Ed"));
    try {
        // The creation is still open, so this update is refused before it reaches its callback and
        // changes keeps one entry.
        test::await(controller->update(bookContact("a", "Ann"), fieldsNamed("Ann")));
        ADD_FAILURE() << "a second change started";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Contacts are unavailable."));
    }
    EXPECT_EQ(changes.size(), 1u);

    // The server names someone else: refused, and the list is as it was.
    changes[0].answer.complete({bookContact("e", "Edna"), nullptr});
    try {
        test::await(std::move(first));
        ADD_FAILURE() << "a different contact was taken";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The Orvo server returned a different contact."));
    }
    EXPECT_EQ(idsOf(controller->contacts()), QStringList{"a"});
    EXPECT_EQ(controller->error(), QStringLiteral("The Orvo server returned a different contact."));

    // A reset while a change runs: the caller hears the session ended, the reset state stays.
    QCoro::Task<> deleting = controller->deleteContact(bookContact("a", "Ann"));
    controller->resetForAccount(true, [] { return true; });
    // Read after the reset, so the comparison at the end shows that the late deletion did not
    // cause another one.
    const std::int64_t resetVersion = controller->resetVersion();
    changes[1].deleted.complete({true, nullptr});
    try {
        test::await(std::move(deleting));
        ADD_FAILURE() << "a change of the old account finished";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Your Orvo session has ended."));
    }
    EXPECT_TRUE(controller->contacts().isEmpty());
    EXPECT_TRUE(controller->loading()) << "the new account's first page";
    EXPECT_EQ(controller->resetVersion(), resetVersion);
}

TEST_F(ContactsFixture, ConflictsRaiseAndReload)
{
    auto controller = loaded({bookContact("a", "Ann", 3), bookContact("b", "Bob")});
    QCoro::Task<AccountContact> updating =
        controller->update(controller->contacts()[0], fieldsNamed("Annie"));
    EXPECT_EQ(changes[0].id, QStringLiteral("a"));
    // The version comes from the contact passed in, which lets the server notice that its own copy
    // has moved on.
    EXPECT_EQ(changes[0].version, 3);
    changes[0].answer.complete(
        failedWith<AccountContact>(QStringLiteral("Changed elsewhere."), 409));
    try {
        test::await(std::move(updating));
        ADD_FAILURE() << "a stale update succeeded";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.statusCode(), 409);
    }
    EXPECT_EQ(controller->error(), std::nullopt) << "an update's failure is the caller's to show";
    ASSERT_EQ(pages.size(), 2u);
    // Ends the reload that the conflict caused, leaving two requests in all. A third could then
    // come from the failed deletion alone.
    answerHeldPage(1, {bookContact("a", "Ann", 4), bookContact("b", "Bob")});

    // Any other failure reloads nothing.
    QCoro::Task<> deleting = controller->deleteContact(controller->contacts()[1]);
    changes[1].deleted.complete(failedWith<bool>(QStringLiteral("No.")));
    EXPECT_THROW(test::await(std::move(deleting)), ControlPlaneException);
    EXPECT_EQ(pages.size(), 2u);
}

TEST_F(ContactsFixture, DeletingMovesTheSelectionToTheFirstContact)
{
    auto controller =
        loaded({bookContact("a", "Ann"), bookContact("b", "Bob"), bookContact("c", "Cy")});
    controller->select(QStringLiteral("b"));
    QCoro::Task<> first = controller->deleteContact(controller->contacts()[1]);
    changes[0].deleted.complete({true, nullptr});
    test::await(std::move(first));
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"a", "c"}));
    EXPECT_EQ(controller->selectedId(), QStringLiteral("a"));

    // The contacts made here carry the name x, which is in no row, so the rows to remove must be
    // found by id.
    for (const char *id : {"a", "c"}) {
        QCoro::Task<> next = controller->deleteContact(bookContact(id, "x"));
        changes.back().deleted.complete({true, nullptr});
        test::await(std::move(next));
    }
    EXPECT_TRUE(controller->contacts().isEmpty());
    EXPECT_EQ(controller->selectedId(), std::nullopt);
}

TEST_F(ContactsFixture, UpdatedContactsReplaceInPlaceOrComeFirst)
{
    auto controller = loaded({bookContact("a", "Ann"), bookContact("b", "Bob")});
    // The selection is still on a. Updating b also selects it, as the check below shows.
    QCoro::Task<AccountContact> inPlace =
        controller->update(bookContact("b", "Bob"), fieldsNamed("B"));
    // The update asked for B and accepts Bobby, since it is the id of the reply that has to match;
    // a creation compares the name instead.
    changes[0].answer.complete({bookContact("b", "Bobby", 2), nullptr});
    test::await(std::move(inPlace));
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"a", "b"}));
    EXPECT_EQ(controller->contacts()[1].name, QStringLiteral("Bobby"));
    EXPECT_EQ(controller->selectedId(), QStringLiteral("b"));

    // This id is in no loaded row, so the updated contact is put at the front.
    QCoro::Task<AccountContact> unseen =
        controller->update(bookContact("z", "Zed"), fieldsNamed("Z"));
    changes[1].answer.complete({bookContact("z", "Zed", 5), nullptr});
    test::await(std::move(unseen));
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"z", "a", "b"}));

    QCoro::Task<AccountContact> other =
        controller->update(bookContact("a", "Ann"), fieldsNamed("A"));
    // The reply has the right name but the id q instead of a, so it is refused and the list stays
    // as it was.
    changes[2].answer.complete({bookContact("q", "Ann"), nullptr});
    EXPECT_THROW(test::await(std::move(other)), ControlPlaneException);
    EXPECT_EQ(idsOf(controller->contacts()), (QStringList{"z", "a", "b"}));
}

TEST_F(ContactsFixture, NothingLoadsUnconfiguredOrAfterTheSessionEnds)
{
    auto unconfigured = make(false);
    EXPECT_TRUE(pages.empty());
    EXPECT_THROW(test::await(unconfigured->create(fieldsNamed("A"))), ControlPlaneException);

    auto controller = make();
    ASSERT_EQ(pages.size(), 1u);
    // The session ends while the first page is open, so the answer that follows belongs to no
    // current session and its rows are dropped.
    sessionHolds = false;
    answerHeldPage(0, {bookContact("a", "Ann")});
    EXPECT_TRUE(controller->contacts().isEmpty());
    EXPECT_TRUE(controller->loading()) << "a stale load leaves even its flags alone";

    QSignalSpy notified(controller.get(), &AccountContactsController::changed);
    // After disposal a search does not even notify listeners.
    controller->dispose();
    controller->search(QStringLiteral("late"));
    EXPECT_EQ(notified.count(), 0);
}

} // namespace
} // namespace orvo
