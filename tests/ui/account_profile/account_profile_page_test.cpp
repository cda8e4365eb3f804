/*
 * Drives the account profile page through its real widgets while a scripted home stands behind its
 * callbacks. The fixture builds the page and hands it inputs that log what was asked and take the
 * next answer from a queue; a test then edits fields, clicks, and compares the page's state with
 * the logs. An answer has to be queued before the click or setInputs() call that needs it, and
 * settle() has to run before results are read. The script and the session flag are shared with the
 * callbacks, so changes made after the inputs were handed over still take effect. Two tests
 * without the fixture check the validation rules directly.
 */
#include "ui/account_profile/account_profile_editors.h"
#include "ui/account_profile/account_profile_page.h"

#include "core/clock.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/async.h"
#include "ui/design/theme.h"
#include "ui/home/home_tasks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <deque>
#include <memory>
#include <stdexcept>

namespace orvo::test {
namespace {

using ProfileSection = AccountProfileSection;

// The baseline the tests compare against: complete, without a phone number, with one fact and one
// address. The username has to equal the one in inputs(), or the page shows its failure view
// instead. Expected counts rest on this too: one fact plus an added one makes facts().size() 2.
AccountProfile demoProfile()
{
    AccountProfile profile;
    profile.id = QStringLiteral("5b0f2c1e-8a7d-4e6f-a5c4-1b2d3e4f5a6b");
    profile.username = QStringLiteral("maya");
    profile.firstName = QStringLiteral("Maya");
    profile.lastName = QStringLiteral("Lind");
    profile.email = QStringLiteral("maya@example.com");
    profile.profileComplete = true;
    profile.aboutMe = {AccountFact{QStringLiteral("Time zone"), QStringLiteral("Europe/Oslo")}};
    // The blank third and fifth values leave no gap in the body text, which the address test
    // expects as "Storgata 1", then "Oslo, 0155", then "Norway".
    profile.addresses = {AccountAddress{QStringLiteral("Home"), QStringLiteral("Storgata 1"), {},
                                        QStringLiteral("Oslo"), {}, QStringLiteral("0155"),
                                        QStringLiteral("Norway")}};
    return profile;
}

// What the page asked of the home, and the answers the home gives, in order.
struct ProfileScript {
    // Functions rather than profiles, so an answer can throw as well as return. Loads and saves
    // draw from this same queue, so answers must be pushed in the order the page will ask.
    std::deque<std::function<AccountProfile()>> answers;
    // One entry per save call, in the order first name, last name, email, phone.
    QList<QStringList> profileSaves;
    QList<QList<AccountFact>> factSaves;
    QList<QList<AccountAddress>> addressSaves;
    // Counted when a load is requested, so a load that later fails counts as well.
    int loads = 0;
    // What the page reported through onProfileSaved; it stays empty when an answer is dropped.
    QList<AccountProfile> accepted;
};

// Takes the shared pointer by value so that the coroutine keeps the script alive across its wait.
// The answer is picked after the wait, not at the call, and an empty queue throws, which reaches
// the page as an ordinary failure.
QCoro::Task<AccountProfile> scriptedAnswer(std::shared_ptr<ProfileScript> script)
{
    // The wait lets the request return to the page before its answer exists. The test that ends
    // the session between click and answer depends on this gap.
    QCoro::Task<> waiting = home_tasks::sleepFor(Clock::system(), 1);
    co_await std::move(waiting);
    if (script->answers.empty())
        throw std::runtime_error("no answer scripted");
    // Copied out and popped before it is called, so an answer that throws is used up too and the
    // next request gets the one behind it.
    const std::function<AccountProfile()> answer = script->answers.front();
    script->answers.pop_front();
    co_return answer();
}

// Holds its own copy of the profile, so a test may go on changing its variable after queueing the
// answer.
std::function<AccountProfile()> profileAnswer(AccountProfile profile)
{
    return [profile] { return profile; };
}

// The page shows this exception's message as it stands. The return type is spelled out because a
// lambda that just throws would be deduced as void and would not fit the std::function.
std::function<AccountProfile()> profileRefusal(const QString &message)
{
    return [message]() -> AccountProfile { throw ControlPlaneException(message); };
}

// A plain runtime_error, for which the page shows its own sentence for the load or section instead
// of "offline".
std::function<AccountProfile()> profileFailure()
{
    return []() -> AccountProfile { throw std::runtime_error("offline"); };
}

// Gives each test a fresh page that has no inputs yet, so a test begins with open() or with
// setInputs() and a queued answer.
class AccountProfilePageTest : public ::testing::Test {
protected:
    AccountProfilePageTest()
    {
        // Applied first so that the page is built under the design theme.
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        page = std::make_unique<AccountProfilePage>();
        page->resize(900, 1200);
        page->show();
    }
    ~AccountProfilePageTest() override
    {
        // The page goes while the script and flag still exist, and the flush then carries out
        // pending deletions. An editor left over here could be picked up by editor() in the next
        // test, since that searches the whole application's windows.
        page.reset();
        flush();
    }

    // Builds new callbacks around the same script and flag on each call, so setting inputs again
    // to change section keeps the logs and the queued answers.
    AccountProfilePageInputs inputs(ProfileSection section = ProfileSection::profile, bool active = true)
    {
        AccountProfilePageInputs in;
        in.username = QStringLiteral("maya");
        in.section = section;
        in.active = active;
        // Captures the pointer, not the bool, so setting the flag to false later is seen by a page
        // that already has its inputs.
        in.isCurrent = [flag = current] { return *flag; };
        const std::shared_ptr<ProfileScript> s = script;
        in.loadProfile = [s] {
            ++s->loads;
            return scriptedAnswer(s);
        };
        // Logged before the answer is known, so the list also tells that a refused form sent
        // nothing: no entry means the page did not call at all.
        in.saveProfile = [s](QString first, QString last, QString email, QString phone) {
            s->profileSaves.append({first, last, email, phone});
            return scriptedAnswer(s);
        };
        in.saveFacts = [s](QList<AccountFact> facts) {
            s->factSaves.append(facts);
            return scriptedAnswer(s);
        };
        in.saveAddresses = [s](QList<AccountAddress> addresses) {
            s->addressSaves.append(addresses);
            return scriptedAnswer(s);
        };
        // Records the profile the page accepted, which the tests compare with the answer they
        // queued.
        in.onProfileSaved = [s](AccountProfile profile) { s->accepted.append(profile); };
        return in;
    }

    // Queues the profile before setting the inputs, because setting them starts the load that
    // consumes it.
    void open(AccountProfile profile = demoProfile(), ProfileSection section = ProfileSection::profile)
    {
        script->answers.push_back(profileAnswer(std::move(profile)));
        page->setInputs(inputs(section));
        settle();
    }
    // Switches section on a page that has already loaded. No answer is queued, so the page has to
    // keep its profile; another load would find the queue empty and fail.
    void show(ProfileSection section)
    {
        page->setInputs(inputs(section));
        settle();
    }

    // processEvents() by itself does not carry out deleteLater() here, so the deferred deletes are
    // sent explicitly. Without that, replaced widgets could still be found under the page by their
    // object names.
    static void flush()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Waits until the page is neither loading, saving nor drawing. Call it after anything that
    // starts work, before reading the result.
    void settle()
    {
        processEventsUntil(
            [&] { return !page->loading() && !page->saving() && !page->drawing(); });
        // A few more short rounds let events posted by the last update run, along with those they
        // post in turn.
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(3);
            flush();
        }
    }

    // Finds a widget by object name and skips matches hidden within the page, so a null result
    // means "not on view" and not merely "not created".
    template <typename T = QWidget> T *find(const QString &key) const
    {
        for (T *candidate : page->findChildren<T *>(key))
            if (candidate->isVisibleTo(page.get()))
                return candidate;
        return nullptr;
    }
    // Matches a label's whole text, not a part of it: "19/20" has to be the complete text of a
    // label on view.
    bool shows(const QString &text) const
    {
        for (QLabel *label : page->findChildren<QLabel *>())
            if (label->isVisibleTo(page.get()) && label->text() == text)
                return true;
        return false;
    }
    // Turns a section key into the button's object name, so "aboutMe" gives
    // "save-account-aboutMe".
    QPushButton *save(const char *section) const
    {
        return find<QPushButton>(QStringLiteral("save-account-") + QString::fromLatin1(section));
    }
    // Replaces the field's whole text. setText() emits textChanged but not textEdited, unlike real
    // typing.
    void type(const char *field, const QString &text)
    {
        QLineEdit *edit = page->field(QString::fromLatin1(field));
        edit->setText(text);
    }
    // Reads the error from the accessible description, where a screen reader would get it; it is
    // empty when the field is fine.
    QString fieldMessage(const char *field) const
    {
        return page->field(QString::fromLatin1(field))->accessibleDescription();
    }

    // The editor the page opened, once it is shown.
    template <typename Dialog> Dialog *editor()
    {
        // Editors are windows of their own, so they are searched among the application's top-level
        // widgets rather than with find(). Callers assert on the result before using it.
        Dialog *found = nullptr;
        processEventsUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<Dialog *>(top); dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // The value goes into a plain text edit, which can hold line breaks, as "Vegetarian\nNo nuts"
    // needs.
    void fillFact(FactEditorDialog *dialog, const QString &label, const QString &value)
    {
        dialog->findChild<QLineEdit *>(QStringLiteral("fact-editor-label"))->setText(label);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("fact-editor-value"))->setPlainText(value);
    }
    // Adds a fact through the editor; Return in the label saves it.
    void addFact(const QString &label, const QString &value)
    {
        find<QPushButton>(QStringLiteral("add-account-fact"))->click();
        auto *dialog = editor<FactEditorDialog>();
        // A fatal assertion inside a helper leaves just the helper; the calling test carries on
        // and fails at its own checks.
        ASSERT_TRUE(dialog);
        fillFact(dialog, label, value);
        QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("fact-editor-label")),
                        Qt::Key_Return);
        settle();
    }
    // Keys are the ends of the field names, so "postal_code" fills "address-editor-postal_code".
    // Fields missing from the map keep their text, which lets a test change one field of an
    // existing address.
    void fillAddress(AddressEditorDialog *dialog, const QMap<QString, QString> &values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            dialog->findChild<QLineEdit *>(QStringLiteral("address-editor-") + it.key())
                ->setText(it.value());
    }

    std::shared_ptr<ProfileScript> script = std::make_shared<ProfileScript>();
    // Whether the session is still the current one; a test sets it to false to end the session
    // under a running request.
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    std::unique_ptr<AccountProfilePage> page;
};

// --- The form's rules --------------------------------------------------------------------------

TEST(ProfileRules, EachFieldSaysWhatIsWrong)
{
    const QString limit = QStringLiteral("Use at most 80 characters without control characters.");
    // Spaces alone count as blank, so the answer is the "enter" sentence and not the limit
    // sentence.
    EXPECT_EQ(profile_rules::firstNameError(QStringLiteral("  ")),
              QStringLiteral("Enter your first name."));
    EXPECT_EQ(profile_rules::lastNameError(QString()), QStringLiteral("Enter your last name."));
    // A tab is a control character, and it gets the same sentence as a text that is too long.
    EXPECT_EQ(profile_rules::lastNameError(QStringLiteral("Lind\tSen")), limit);
    // The limit is inclusive: 81 characters are refused and 80 pass. A rule gives an empty result
    // when the text is fine.
    EXPECT_EQ(profile_rules::firstNameError(QString(81, u'a')), limit);
    EXPECT_FALSE(profile_rules::firstNameError(QString(80, u'a')));
    EXPECT_EQ(profile_rules::emailError(QString()), QStringLiteral("Enter your email address."));
    // An address whose domain has no dot is refused, while spaces around a good address are
    // tolerated.
    EXPECT_EQ(profile_rules::emailError(QStringLiteral("maya@example")),
              QStringLiteral("Enter a valid email address."));
    EXPECT_FALSE(profile_rules::emailError(QStringLiteral(" maya@example.com ")));
    const QString phone = QStringLiteral("Enter a valid phone number or leave it blank.");
    // Too few digits and plain words are refused, but punctuation and an extension pass. A blank
    // phone number is fine because the field is optional.
    EXPECT_EQ(profile_rules::phoneError(QStringLiteral("12")), phone);
    EXPECT_EQ(profile_rules::phoneError(QStringLiteral("call me")), phone);
    EXPECT_FALSE(profile_rules::phoneError(QStringLiteral("+1 (555) 010-0000 ext. 12")));
    EXPECT_FALSE(profile_rules::phoneError(QString()));
}

TEST_F(AccountProfilePageTest, TheFormChecksOnSaveAndSendsTrimmedValues)
{
    AccountProfile profile = demoProfile();
    open(profile);
    EXPECT_TRUE(page->field(QStringLiteral("phone_number"))->text().isEmpty());
    EXPECT_FALSE(page->profileChanged());
    EXPECT_FALSE(save("profile")->isEnabled());
    EXPECT_TRUE(shows(QStringLiteral("maya")));

    // Spaces around the unchanged name are not an edit: the comparison is made on trimmed text, so
    // Save stays disabled.
    type("first_name", QStringLiteral("  Maya  "));
    EXPECT_FALSE(page->profileChanged());
    EXPECT_FALSE(save("profile")->isEnabled());

    // Two bad fields at once, to see that one click reports both rather than stopping at the
    // first.
    type("first_name", QString());
    type("phone_number", QStringLiteral("12"));
    // Save is enabled although the form is invalid, since the fields are checked on the click and
    // not while typing.
    ASSERT_TRUE(save("profile")->isEnabled());
    save("profile")->click();
    settle();
    EXPECT_EQ(fieldMessage("first_name"), QStringLiteral("Enter your first name."));
    EXPECT_EQ(fieldMessage("phone_number"),
              QStringLiteral("Enter a valid phone number or leave it blank."));
    EXPECT_TRUE(shows(QStringLiteral("Enter your first name.")));
    // The failed check stops the save before it reaches the callback.
    EXPECT_TRUE(script->profileSaves.isEmpty());

    type("first_name", QStringLiteral(" Mia "));
    type("phone_number", QStringLiteral("+1 (555) 010-0000 ext. 12"));
    AccountProfile saved = profile;
    saved.firstName = QStringLiteral("Mia");
    saved.phoneNumber = QStringLiteral("+1 (555) 010-0000 ext. 12");
    // The home's answer becomes the new baseline, which is why the form counts as unchanged
    // afterwards.
    script->answers.push_back(profileAnswer(saved));
    save("profile")->click();
    settle();
    // One entry in all: the refused click earlier added none.
    ASSERT_EQ(script->profileSaves.size(), 1);
    EXPECT_EQ(script->profileSaves.first(),
              (QStringList{QStringLiteral("Mia"), QStringLiteral("Lind"),
                           QStringLiteral("maya@example.com"),
                           QStringLiteral("+1 (555) 010-0000 ext. 12")}));
    EXPECT_TRUE(fieldMessage("first_name").isEmpty());
    EXPECT_FALSE(page->profileChanged());
    ASSERT_EQ(script->accepted.size(), 1);
    EXPECT_EQ(script->accepted.first().firstName, QStringLiteral("Mia"));
}

TEST_F(AccountProfilePageTest, TheReminderGoesOnceASaveReturnsACompleteProfile)
{
    AccountProfile incomplete = demoProfile();
    // The blank last name gives the test a field to edit, which enables Save, and filling it lets
    // the form pass its checks.
    incomplete.lastName.clear();
    incomplete.profileComplete = false;
    open(incomplete);
    EXPECT_TRUE(find(QStringLiteral("account-profile-reminder")));
    type("last_name", QStringLiteral("Lind"));
    // This answer is marked complete, and the reminder goes with it.
    script->answers.push_back(profileAnswer(demoProfile()));
    save("profile")->click();
    settle();
    EXPECT_FALSE(find(QStringLiteral("account-profile-reminder")));
}

// --- Loading and failures ----------------------------------------------------------------------

TEST_F(AccountProfilePageTest, AProfileOfAnotherUserShowsTheFailureViewAndTryAgainLoads)
{
    AccountProfile other = demoProfile();
    // The load itself succeeds; the page compares the returned username with the "maya" in its
    // inputs and refuses the mismatch.
    other.username = QStringLiteral("ola");
    open(other);
    EXPECT_TRUE(find(QStringLiteral("account-profile-failure")));
    EXPECT_TRUE(shows(QStringLiteral("The profile belongs to a different account.")));

    script->answers.push_back(profileAnswer(demoProfile()));
    find<QPushButton>(QStringLiteral("account-profile-retry"))->click();
    settle();
    // The refused load counts as the first, the retry as the second.
    EXPECT_EQ(script->loads, 2);
    EXPECT_FALSE(find(QStringLiteral("account-profile-failure")));
    EXPECT_TRUE(page->profile());
}

TEST_F(AccountProfilePageTest, ALoadFailureWithoutASentenceShowsTheFallback)
{
    script->answers.push_back(profileFailure());
    page->setInputs(inputs());
    settle();
    EXPECT_TRUE(shows(QStringLiteral("Could not load your account profile.")));
}

TEST_F(AccountProfilePageTest, EachSectionsSaveFailureShowsItsSentence)
{
    open();
    struct Case {
        ProfileSection section;
        const char *key;
        const char *fallback;
    };
    // All three cases run on one page without reopening it, so a failed save in one section must
    // leave the next one usable.
    for (const Case &c : {Case{ProfileSection::profile, "profile", "Could not save your account profile."},
                          Case{ProfileSection::addresses, "addresses", "Could not save your addresses."},
                          Case{ProfileSection::aboutMe, "aboutMe", "Could not save About me."}}) {
        SCOPED_TRACE(c.key);
        show(c.section);
        // Each section needs an edit of its own first, or its Save button would be disabled.
        if (c.section == ProfileSection::profile)
            type("last_name", QStringLiteral("Lindqvist"));
        else if (c.section == ProfileSection::addresses)
            page->removeAddress(0);
        else
            page->removeFact(0);
        settle();
        script->answers.push_back(profileFailure());
        ASSERT_TRUE(save(c.key)->isEnabled());
        save(c.key)->click();
        settle();
        EXPECT_EQ(page->error(), QString::fromUtf8(c.fallback));
        EXPECT_TRUE(find(QStringLiteral("account-profile-error")));
        // The edits stay for another try, which shows the server's own sentence.
        script->answers.push_back(profileRefusal(QStringLiteral("The account profile update is empty or too large.")));
        // Clicked again without a new edit, so this works only if the failed save kept the
        // changes.
        save(c.key)->click();
        settle();
        EXPECT_EQ(page->error(), QStringLiteral("The account profile update is empty or too large."));
    }
}

TEST_F(AccountProfilePageTest, AnAnswerAfterTheSessionEndedIsDropped)
{
    open();
    type("last_name", QStringLiteral("Lindqvist"));
    AccountProfile other = demoProfile();
    // A last name found nowhere else in the test, so the field would read "Else" if the late
    // answer were applied.
    other.lastName = QStringLiteral("Else");
    script->answers.push_back(profileAnswer(other));
    // Starts the save while the session is still current; the flag is cleared on the next line,
    // before the answer's wait has ended.
    save("profile")->click();
    *current = false;
    // Returns once saving() is false, so a dropped answer still has to end the page's saving
    // state.
    settle();
    EXPECT_TRUE(script->accepted.isEmpty());
    EXPECT_EQ(page->field(QStringLiteral("last_name"))->text(), QStringLiteral("Lindqvist"));
}

// A save resets its own section only: what was typed in the others stays unsaved.
TEST_F(AccountProfilePageTest, SavingTheProfileKeepsUnsavedAboutMeEdits)
{
    open();
    show(ProfileSection::aboutMe);
    addFact(QStringLiteral("Diet"), QStringLiteral("Vegetarian"));
    ASSERT_TRUE(page->factsChanged());
    show(ProfileSection::profile);
    type("last_name", QStringLiteral("Lindqvist"));
    // The answer carries just the baseline's single fact. If the page took its facts from it,
    // "Diet" would be lost and the size below would be 1.
    AccountProfile saved = demoProfile();
    saved.lastName = QStringLiteral("Lindqvist");
    script->answers.push_back(profileAnswer(saved));
    save("profile")->click();
    settle();
    EXPECT_FALSE(page->profileChanged());
    ASSERT_EQ(page->facts().size(), 2);
    EXPECT_EQ(page->facts().last()->label, QStringLiteral("Diet"));
    EXPECT_TRUE(page->factsChanged());
    // A section without edits takes the new profile and stays unchanged.
    EXPECT_FALSE(page->addressesChanged());
}

// --- Layout ------------------------------------------------------------------------------------

TEST_F(AccountProfilePageTest, NameFieldsStackAndMarginsNarrowAtTheirBreakpoints)
{
    open();
    struct Case {
        int width;
        bool columns;
        bool wide;
    };
    // The two breakpoints differ. Between 700 and 600 the name fields stack while the margins stay
    // wide; between 600 and 540 the margins narrow as well.
    for (const Case &c : {Case{700, true, true}, Case{600, false, true}, Case{540, false, false}}) {
        page->resize(c.width, 900);
        // A resize reaches the layout through posted events, so they have to run before the page
        // is asked about its arrangement.
        flush();
        EXPECT_EQ(page->nameFieldsSideBySide(), c.columns) << c.width;
        EXPECT_EQ(page->wideMargins(), c.wide) << c.width;
    }
    auto *content = find(QStringLiteral("account-profile-content"));
    ASSERT_TRUE(content);
    // Widens the window to see that the content stops at its maximum width instead of filling the
    // page.
    page->resize(1400, 900);
    flush();
    EXPECT_LE(content->width(), AccountProfilePage::kMaxContentWidth);
}

// --- About me --------------------------------------------------------------------------------

TEST(ProfileEditorRules, FactsAndAddressFieldsSayWhatIsWrong)
{
    const QString valueLimit =
        QStringLiteral("Use at most 1000 characters without control characters.");
    EXPECT_EQ(profile_editor_rules::factLabelError(QStringLiteral(" ")),
              QStringLiteral("Label is required."));
    EXPECT_EQ(profile_editor_rules::factValueError(QString()), QStringLiteral("Value is required."));
    // A value may span lines with "\n", but a tab or a "\r" is refused.
    EXPECT_EQ(profile_editor_rules::factValueError(QStringLiteral("a\tb")), valueLimit);
    EXPECT_EQ(profile_editor_rules::factValueError(QStringLiteral("a\rb")), valueLimit);
    EXPECT_FALSE(profile_editor_rules::factValueError(QStringLiteral("one\ntwo\nthree")));
    EXPECT_EQ(profile_editor_rules::factLabelError(QString(81, u'x')),
              QStringLiteral("Use at most 80 characters without control characters."));
    EXPECT_EQ(profile_editor_rules::addressFieldError(QStringLiteral("country"), QString()),
              QStringLiteral("Country is required."));
    EXPECT_EQ(profile_editor_rules::addressFieldError(QStringLiteral("line1"), QString()),
              QStringLiteral("Address line 1 is required."));
    // The second address line is optional, unlike the first line and the country.
    EXPECT_FALSE(profile_editor_rules::addressFieldError(QStringLiteral("line2"), QString()));
    // One over the limit of 32, which is shorter than the 80 allowed for a fact's label.
    EXPECT_EQ(profile_editor_rules::addressFieldError(QStringLiteral("postal_code"), QString(33, u'1')),
              QStringLiteral("Use at most 32 characters without control characters."));

    // Blank parts leave no empty line in the body: with just a first line and a country, the text
    // has two lines.
    AccountAddress bare{QStringLiteral("Cabin"), QStringLiteral("Fjellveien 2"), {}, {}, {}, {},
                        QStringLiteral("Norway")};
    EXPECT_EQ(profile_editor_rules::addressBody(bare), QStringLiteral("Fjellveien 2\nNorway"));
    // City and postal code share one line, joined by a comma.
    bare.city = QStringLiteral("City");
    bare.postalCode = QStringLiteral("12345");
    EXPECT_EQ(profile_editor_rules::addressBody(bare),
              QStringLiteral("Fjellveien 2\nCity, 12345\nNorway"));
}

TEST_F(AccountProfilePageTest, TheTwentiethFactDisablesAddAndTheCountReadsTwentyOfTwenty)
{
    AccountProfile profile = demoProfile();
    // Drops the baseline's fact so that the loop alone sets the count: 19, one below the limit.
    profile.aboutMe.clear();
    for (int i = 0; i < 19; ++i)
        profile.aboutMe.append(AccountFact{QStringLiteral("Label %1").arg(i), QStringLiteral("v")});
    open(profile, ProfileSection::aboutMe);
    EXPECT_TRUE(shows(QStringLiteral("19/20")));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("add-account-fact"))->isEnabled());
    addFact(QStringLiteral("Last one"), QStringLiteral("value"));
    EXPECT_TRUE(shows(QStringLiteral("20/20")));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("add-account-fact"))->isEnabled());
}

TEST_F(AccountProfilePageTest, AFactEditorChecksItsFieldsAndALabelMustBeUnique)
{
    open(demoProfile(), ProfileSection::aboutMe);
    find<QPushButton>(QStringLiteral("add-account-fact"))->click();
    auto *dialog = editor<FactEditorDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add About me detail"));
    // The label is good and the value holds a tab, so the editor has to stay open and mark the
    // value field.
    fillFact(dialog, QStringLiteral("Diet"), QStringLiteral("no\ttabs"));
    dialog->findChild<QPushButton *>(QStringLiteral("profile-editor-save"))->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>(QStringLiteral("fact-editor-value"))
                  ->accessibleDescription(),
              QStringLiteral("Use at most 1000 characters without control characters."));
    // Leaving with Escape discards the typed texts: the page keeps its one fact and sees no
    // change.
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    EXPECT_EQ(page->facts().size(), 1);
    EXPECT_FALSE(page->factsChanged());

    // Clashes with "Time zone" once spaces are trimmed and case is ignored. The editor closes and
    // the page refuses the fact, so the error appears on the page and not in a field.
    addFact(QStringLiteral("  TIME ZONE "), QStringLiteral("UTC"));
    EXPECT_EQ(page->error(), QStringLiteral("About me labels must be unique."));
    EXPECT_EQ(page->facts().size(), 1);
    EXPECT_TRUE(shows(QStringLiteral("About me labels must be unique.")));

    // Cancelling leaves the error where it was.
    find<QPushButton>(QStringLiteral("add-account-fact"))->click();
    dialog = editor<FactEditorDialog>();
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("profile-editor-cancel"))->click();
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("About me labels must be unique."));

    // A fact that is accepted clears the error left by the refused one.
    addFact(QStringLiteral("Diet"), QStringLiteral("Vegetarian\nNo nuts"));
    EXPECT_FALSE(page->error());
    ASSERT_EQ(page->facts().size(), 2);
    EXPECT_EQ(page->facts().last()->value, QStringLiteral("Vegetarian\nNo nuts"));

    AccountProfile saved = demoProfile();
    saved.aboutMe.append(AccountFact{QStringLiteral("Diet"), QStringLiteral("Vegetarian\nNo nuts")});
    script->answers.push_back(profileAnswer(saved));
    save("aboutMe")->click();
    settle();
    // The cancelled and refused facts caused no save; the single one sent holds the baseline's
    // fact and "Diet".
    ASSERT_EQ(script->factSaves.size(), 1);
    EXPECT_EQ(script->factSaves.first().size(), 2);
    EXPECT_FALSE(page->factsChanged());
}

TEST_F(AccountProfilePageTest, SavingAnEditorUnchangedStillCountsAsAChange)
{
    open(demoProfile(), ProfileSection::aboutMe);
    find<QToolButton>(QStringLiteral("account-fact-0-edit"))->click();
    auto *dialog = editor<FactEditorDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit detail"));
    dialog->findChild<QPushButton *>(QStringLiteral("profile-editor-save"))->click();
    settle();
    // Accepting the editor marks the section changed even though its texts equal the loaded ones,
    // so Save is enabled until the edit is discarded.
    EXPECT_TRUE(page->factsChanged());
    EXPECT_TRUE(save("aboutMe")->isEnabled());
    find<QPushButton>(QStringLiteral("discard-account-aboutMe"))->click();
    settle();
    EXPECT_FALSE(page->factsChanged());
}

// --- Addresses ---------------------------------------------------------------------------------

TEST_F(AccountProfilePageTest, AddressLabelsAreUniqueButAnAddressMayRecaseItsOwn)
{
    AccountProfile profile = demoProfile();
    // A second address gives the label check something to clash with, and its blank fields are
    // allowed.
    profile.addresses.append(AccountAddress{QStringLiteral("Work"), QStringLiteral("Kaia 5"), {},
                                            {}, {}, {}, QStringLiteral("Norway")});
    open(profile, ProfileSection::addresses);
    EXPECT_TRUE(shows(QStringLiteral("2/10")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("account-address-0-body"))->text(),
              QStringLiteral("Storgata 1\nOslo, 0155\nNorway"));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("account-address-1-edit"))->toolTip(),
              QStringLiteral("Edit Work"));

    find<QToolButton>(QStringLiteral("account-address-1-edit"))->click();
    auto *dialog = editor<AddressEditorDialog>();
    ASSERT_TRUE(dialog);
    // "home" equals the first address's "Home" when case is ignored, so the page refuses it and
    // the second address stays "Work".
    fillAddress(dialog, {{QStringLiteral("label"), QStringLiteral("home")}});
    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("address-editor-label")),
                    Qt::Key_Return);
    settle();
    EXPECT_EQ(page->error(), QStringLiteral("Address labels must be unique."));
    EXPECT_EQ(page->addresses()[1]->label, QStringLiteral("Work"));

    find<QToolButton>(QStringLiteral("account-address-1-edit"))->click();
    dialog = editor<AddressEditorDialog>();
    ASSERT_TRUE(dialog);
    // " WORK " matches the address's own label, which is allowed. The blank country is what keeps
    // the editor open.
    fillAddress(dialog, {{QStringLiteral("label"), QStringLiteral(" WORK ")},
                         {QStringLiteral("country"), QString()}});
    dialog->findChild<QPushButton *>(QStringLiteral("profile-editor-save"))->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("address-editor-country"))
                  ->accessibleDescription(),
              QStringLiteral("Country is required."));
    // Fills the country alone; the label typed before is still in the open editor.
    fillAddress(dialog, {{QStringLiteral("country"), QStringLiteral("Norway")}});
    dialog->findChild<QPushButton *>(QStringLiteral("profile-editor-save"))->click();
    settle();
    EXPECT_FALSE(page->error());
    // The label is stored trimmed, in its new case.
    EXPECT_EQ(page->addresses()[1]->label, QStringLiteral("WORK"));
}

TEST_F(AccountProfilePageTest, RemovingTheOnlyAddressShowsTheHintAndDiscardBringsItBack)
{
    open(demoProfile(), ProfileSection::addresses);
    EXPECT_FALSE(save("addresses")->isEnabled());
    // Discard is not shown until there is something to discard, while Save is shown but disabled.
    EXPECT_FALSE(find(QStringLiteral("discard-account-addresses")));
    find<QToolButton>(QStringLiteral("account-address-0-remove"))->click();
    settle();
    EXPECT_TRUE(shows(QStringLiteral("No addresses yet")));
    EXPECT_TRUE(save("addresses")->isEnabled());
    ASSERT_TRUE(find<QPushButton>(QStringLiteral("discard-account-addresses")));
    find<QPushButton>(QStringLiteral("discard-account-addresses"))->click();
    settle();
    EXPECT_FALSE(shows(QStringLiteral("No addresses yet")));
    EXPECT_EQ(page->addresses().size(), 1);
    EXPECT_FALSE(page->addressesChanged());

    // Removing and adding the same texts back is still a change.
    const AccountAddress home = *page->addresses().first();
    // The address was copied above, so its texts are still at hand after the removal.
    page->removeAddress(0);
    settle();
    find<QPushButton>(QStringLiteral("add-account-address"))->click();
    auto *dialog = editor<AddressEditorDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add address"));
    // The fields left out are blank in the baseline as well, so the new address has the same texts
    // as the removed one.
    fillAddress(dialog, {{QStringLiteral("label"), home.label},
                         {QStringLiteral("line1"), home.line1},
                         {QStringLiteral("city"), home.city},
                         {QStringLiteral("postal_code"), home.postalCode},
                         {QStringLiteral("country"), home.country}});
    dialog->findChild<QPushButton *>(QStringLiteral("profile-editor-save"))->click();
    settle();
    EXPECT_TRUE(page->addressesChanged());
}

} // namespace
} // namespace orvo::test
