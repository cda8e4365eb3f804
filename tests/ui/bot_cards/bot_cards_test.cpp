/*
 * Checks the cards that describe one bot: its system section, autonomy choice, mailbox and phone
 * number, together with the dialog that gets a number. The system and autonomy cards take plain
 * coroutine callbacks, while the mailbox and number cards send requests through a runner to the
 * fixture's gateway, whose replies a test scripts beforehand with answer(). Cards load
 * asynchronously and rebuild their widgets, so a test waits for the card's state, lets it settle
 * and then looks widgets up by name. The session tests close a registry to see that open dialogs
 * go away unanswered.
 */
#include "ui/bot_cards/bot_autonomy_card.h"
#include "ui/bot_cards/bot_mail_address_card.h"
#include "ui/bot_cards/bot_phone_number_card.h"
#include "ui/bot_cards/bot_system_section.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"

#include "support/async.h"
#include "support/counted_runner.h"
#include "support/gateway_fixture.h"
#include "support/test_bots.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

constexpr std::int64_t kGiB = 1073741824LL;

// Yields null when no such widget exists, which the tests use to assert absence, as for the
// package list of a locked home.
template <typename T = QWidget> T *cardChild(QWidget *card, const char *key)
{
    return card->findChild<T *>(QString::fromLatin1(key));
}

// A card rebuilds its body on each change and the old one leaves by deleteLater, which
// processEvents alone does not deliver.
void cardsSettle()
{
    // Handling one event can post the next, for instance when a finished task leads to a rebuild,
    // so a single pass may stop too early.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // A null receiver delivers the pending deletions of every object, not of one card. It comes
    // last so that deletions asked for in the rounds above are included.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(BotSystemTexts, BytesUpdatedVersionAndNames)
{
    // Sizes below 1 GB are given in whole MB of 1048576 bytes: 1572864 is 1.5 of them and rounds
    // to 2. From 1 GB on there is one decimal below ten, without a trailing zero, so 1.5 stays but
    // 9.96 becomes 10, and 12.6 is rounded to 13.
    const QList<std::pair<std::int64_t, QString>> bytes = {
        {0, "0 MB"},
        {1572864, "2 MB"},
        {kGiB, "1 GB"},
        {kGiB * 3 / 2, "1.5 GB"},
        {std::int64_t(9.96 * kGiB), "10 GB"},
        {std::int64_t(12.6 * kGiB), "13 GB"},
    };
    for (const auto &[value, text] : bytes)
        EXPECT_EQ(systemBytesLabel(value), text) << value;

    const Instant now = Instant::fromMillis(1'800'000'000'000, true);
    // Ages are in milliseconds. A negative one lies in the future, as when two clocks disagree,
    // and reads as just now. Larger units are cut, not rounded: 3 h 59 min gives 3 h.
    const QList<std::pair<std::int64_t, QString>> ages = {
        {-60'000, "Updated just now"},     {59'000, "Updated just now"},
        {5 * 60'000, "Updated 5 min ago"}, {3 * 3'600'000 + 59 * 60'000, "Updated 3 h ago"},
        {86'400'000, "Updated 1 day ago"}, {2 * 86'400'000 + 1, "Updated 2 days ago"},
    };
    for (const auto &[age, text] : ages)
        EXPECT_EQ(systemUpdatedText(now.addMicros(-age * 1000), now), text) << age;

    EXPECT_EQ(bot_system_texts::versionLabel(QStringLiteral("20240305T0930Z")),
              QStringLiteral("5 Mar 2024"));
    // Month 13 does not exist, so a string of the right shape still gives no date.
    EXPECT_EQ(bot_system_texts::versionLabel(QStringLiteral("20241305T0930Z")), std::nullopt);
    EXPECT_EQ(bot_system_texts::versionLabel(QStringLiteral("base-7")), std::nullopt);
    EXPECT_EQ(bot_system_texts::versionLabel(std::nullopt), std::nullopt);

    QStringList many;
    // Twenty-one names are one more than the text spells out: twenty are written and the rest
    // becomes a count.
    for (int i = 1; i <= 21; ++i)
        many.append(QStringLiteral("p%1").arg(i));
    EXPECT_TRUE(bot_system_texts::names(many).endsWith(QStringLiteral("p19, p20 and 1 more")));
    EXPECT_EQ(bot_system_texts::names(many.mid(0, 2)), QStringLiteral("p1, p2"));

    // One object is changed step by step, so earlier fields carry over. The two base versions
    // decide while the state is none: a against b means an update is waiting, a against a is up to
    // date. In the last step they are still equal, yet the missing package is what gets reported.
    BotSystem system;
    system.state = QStringLiteral("failed");
    EXPECT_EQ(bot_system_texts::replayText(system), QStringLiteral("Update failed, will retry"));
    system.state = QStringLiteral("none");
    system.baseVersion = QStringLiteral("a");
    system.currentBase = QStringLiteral("b");
    EXPECT_EQ(bot_system_texts::replayText(system), QStringLiteral("Update waiting"));
    system.currentBase = QStringLiteral("a");
    EXPECT_EQ(bot_system_texts::replayText(system), QStringLiteral("Up to date"));
    system.state = QStringLiteral("ready");
    system.missing = {QStringLiteral("jq")};
    EXPECT_EQ(bot_system_texts::replayText(system),
              QStringLiteral("Updated, some packages are missing: jq"));
}

QCoro::Task<std::optional<BotSystem>> systemAnswer(std::optional<BotSystem> system)
{
    co_return system;
}

TEST(BotSystemSectionView, LockedHomePendingResetAndNoSystem)
{
    const BotPtr nova = test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
    // The packages and the time are filled in although the home is locked, so their absence below
    // comes from homeLocked and not from a lack of data.
    BotSystem system;
    system.enabled = true;
    system.homeLocked = true;
    system.packages = {QStringLiteral("jq")};
    system.resetPending = true;
    system.recordedAt = Instant::nowUtc();
    BotSystemSection section(
        nova, [system](QString) { return systemAnswer(system); },
        [](QString) -> QCoro::Task<> { co_return; });
    section.show();
    cardsSettle();
    EXPECT_EQ(cardChild<QLabel>(&section, "bot-system-locked")->text(),
              QStringLiteral("Start Nova to see what it installed."));
    EXPECT_FALSE(cardChild(&section, "bot-system-updated"));
    EXPECT_FALSE(cardChild(&section, "bot-system-packages"));
    EXPECT_FALSE(cardChild<QPushButton>(&section, "bot-system-reset")->isEnabled());
    EXPECT_EQ(cardChild<QLabel>(&section, "bot-system-reset-pending")->text(),
              QStringLiteral("Resets the next time Nova restarts."));
    EXPECT_EQ(cardChild(&section, "bot-system-usage")->accessibleName(),
              QStringLiteral("System storage: 0 MB of 0 MB used by installed software"));

    // Having no system counts as a finished load, and the section hides itself although show() was
    // called.
    BotSystemSection none(
        nova, [](QString) { return systemAnswer(std::nullopt); },
        [](QString) -> QCoro::Task<> { co_return; });
    none.show();
    cardsSettle();
    EXPECT_TRUE(none.isLoaded());
    EXPECT_TRUE(none.isHidden());
}

// Plays the server side of an autonomy change. controlPlaneFailure matters while answer is empty
// and picks which of two exceptions is thrown.
struct AutonomyServer {
    QStringList sent;
    std::optional<QString> answer; // none: fail
    bool controlPlaneFailure = true;
};

QCoro::Task<QString> autonomyThrough(AutonomyServer *server, QString value)
{
    server->sent.append(value);
    if (!server->answer) {
        if (server->controlPlaneFailure)
            throw ControlPlaneException(QStringLiteral("Autonomy is locked."));
        throw std::runtime_error("lost");
    }
    co_return *server->answer;
}

QCoro::Task<QString> autonomyLoaded(QString value)
{
    co_return value;
}

TEST(BotAutonomyCardView, AChangeShowsTheServersValueOrRestoresTheOldOne)
{
    const BotPtr nova = test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
    AutonomyServer server;
    BotAutonomyCard card(
        nova, [](QString) { return autonomyLoaded(QStringLiteral("balanced")); },
        [&server](QString, QString value) { return autonomyThrough(&server, value); });
    card.show();
    cardsSettle();
    // The selector's name is made of the value and the revision, so finding it shows that the load
    // has arrived and that the revision is still 0.
    ASSERT_TRUE(cardChild<QComboBox>(&card, "bot-autonomy-balanced-0"));

    test::await(card.change(QStringLiteral("balanced")));
    EXPECT_TRUE(server.sent.isEmpty());

    // The server replies with another value than the one requested, so the card has to show the
    // reply and not the choice.
    server.answer = QStringLiteral("cautious");
    test::await(card.change(QStringLiteral("autonomous")));
    cardsSettle();
    EXPECT_EQ(card.autonomy(), QStringLiteral("cautious"));
    EXPECT_TRUE(cardChild<QLabel>(&card, "bot-autonomy-explanation")
                    ->text()
                    .startsWith(QStringLiteral("Nova replies on its own only")));

    // The message of a ControlPlaneException is shown word for word, while the other exception
    // gives the card's own sentence. In both rounds the value falls back to cautious, the last one
    // the server confirmed.
    for (const bool plane : {true, false}) {
        server.answer.reset();
        server.controlPlaneFailure = plane;
        const int revision = card.revision();
        test::await(card.change(QStringLiteral("autonomous")));
        cardsSettle();
        EXPECT_EQ(card.autonomy(), QStringLiteral("cautious"));
        EXPECT_EQ(card.revision(), revision + 1);
        EXPECT_EQ(card.error(), plane
                                    ? QStringLiteral("Autonomy is locked.")
                                    : QStringLiteral("The autonomy setting could not be changed."));
        // The raised revision gives the selector a new name, so finding it shows that it was built
        // anew with the old value: from revision 1, for example, the name becomes
        // bot-autonomy-cautious-2.
        EXPECT_TRUE(cardChild<QComboBox>(
            &card, QStringLiteral("bot-autonomy-cautious-%1").arg(revision + 1).toLatin1()));
        EXPECT_FALSE(card.isSaving());
    }
}

class BotContactCardsTest : public test::GatewayTest {
protected:
    ChatGatewayRunner runner()
    {
        // The plain pointer is copied into the returned function, which must therefore not be
        // called once the fixture's gateway is gone.
        test::ProbeGateway *probe = gateway.get();
        return [probe](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*probe);
        };
    }

    const BotPtr nova = test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
    QStringList copied;
    ClipboardWriter clipboard = [this](const QString &text) { copied.append(text); };
};

TEST_F(BotContactCardsTest, MailboxStatesAndTheExactCopy)
{
    const QList<std::pair<QByteArray, QString>> states = {
        {R"({"address":null,"status":"creating"})",
         QString::fromUtf8("Setting up Nova’s mailbox…")},
        {R"({"address":null,"status":"disabled"})",
         QString::fromUtf8("Email isn’t set up on this server yet.")},
    };
    for (const auto &[body, text] : states) {
        // The reply is scripted before the card is made, because the card loads by itself without
        // a further call from the test.
        answer("GET", "/v1/computers/nova/mailbox", body);
        BotMailAddressCard card(nova, runner(), clipboard);
        card.show();
        ASSERT_TRUE(test::processEventsUntil([&] { return card.mailbox().has_value(); }));
        cardsSettle();
        EXPECT_EQ(cardChild<QLabel>(&card, "bot-mail-status")->text(), text);
    }
    answer("GET", "/v1/computers/nova/mailbox",
           R"({"address":"Nova@Demo.orvo.mail","status":"active"})");
    BotMailAddressCard card(nova, runner(), clipboard);
    card.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return card.mailbox().has_value(); }));
    cardsSettle();
    cardChild<QToolButton>(&card, "mail-copy")->click();
    // The mixed case is kept: the address is copied as the server sent it, not normalised.
    EXPECT_EQ(copied, QStringList{QStringLiteral("Nova@Demo.orvo.mail")});
    EXPECT_EQ(cardChild<QToolButton>(&card, "mail-copy")->accessibleName(),
              QStringLiteral("Copy address"));
}

TEST_F(BotContactCardsTest, TheNumberIsShownWrittenAndCopiedAsSent)
{
    answer("GET", "/v1/computers/nova/phone-number", R"({"number":{"e164":"+14155550123"}})");
    BotPhoneNumberCard card(nova, runner(), nullptr, clipboard);
    card.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return !card.isBusy(); }));
    cardsSettle();
    // The label shows the national form, so +14155550123 loses its country code and is grouped as
    // (415) 555-0123, while the copy further down keeps the E.164 form.
    EXPECT_EQ(cardChild<QLabel>(&card, "phone-number-text")->text(),
              QStringLiteral("(415) 555-0123"));
    cardChild<QToolButton>(&card, "phone-copy")->click();
    EXPECT_EQ(copied, QStringList{QStringLiteral("+14155550123")});
}

TEST_F(BotContactCardsTest, AFailedReleaseShowsTheReloadedNumberWithTheError)
{
    answer("GET", "/v1/computers/nova/phone-number", R"({"number":{"e164":"+14155550123"}})");
    answer("DELETE", "/v1/computers/nova/phone-number", test::errorBody("server_error"), 500);
    BotPhoneNumberCard card(nova, runner(), nullptr, clipboard);
    card.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return !card.isBusy(); }));
    cardsSettle();
    cardChild<QPushButton>(&card, "phone-release")->click();
    auto *question = cardChild<QDialog>(&card, "phone-release-dialog");
    ASSERT_TRUE(question);
    EXPECT_EQ(cardChild<QLabel>(question, "phone-release-title")->text(),
              QStringLiteral("Release (415) 555-0123?"));
    cardChild<QPushButton>(question, "phone-release-confirm")->click();
    // Waiting for the error first matters: the card could still look idle before the release has
    // begun, whereas an error means that it has failed. The second wait covers the reload.
    ASSERT_TRUE(test::processEventsUntil([&] { return card.error().has_value(); }));
    ASSERT_TRUE(test::processEventsUntil([&] { return !card.isBusy(); }));
    cardsSettle();
    EXPECT_EQ(cardChild<QLabel>(&card, "phone-number-text")->text(),
              QStringLiteral("(415) 555-0123"));
    auto *error = cardChild<QLabel>(&card, "phone-error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), *card.error());
    // Two GETs are expected, the first load and the reload after the failed DELETE, from which the
    // number shown above comes.
    const QList<test::RecordedRequest> sent = server.requests();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const test::RecordedRequest &r) { return r.method == "GET"; }),
              2);
}

TEST_F(BotContactCardsTest, TheAreaCodeIsCheckedBeforeAnySearch)
{
    GetNumberDialog dialog(nova, runner());
    dialog.show();
    auto *code = cardChild<QLineEdit>(&dialog, "phone-area-code");
    // Letters are dropped and the field stops at three digits: of 4a1x57 the digits 4, 1 and 5
    // stay and the 7 no longer fits.
    QTest::keyClicks(code, QStringLiteral("4a1x57"));
    EXPECT_EQ(code->text(), QStringLiteral("415"));
    // 012 and 123 have three digits but begin with 0 or 1, and 41 is too short. The request count
    // of zero below shows that search() stops before the network.
    for (const char *bad : {"012", "123", "41"}) {
        code->setText(QString::fromLatin1(bad));
        test::await(dialog.search());
        EXPECT_EQ(dialog.error(), QStringLiteral("Enter a 3-digit US area code.")) << bad;
    }
    EXPECT_EQ(server.requestCount(), 0);

    // An empty list is still an answer: options() then has a value, which tells a search without
    // results from no search yet, and there is nothing to claim.
    answer("GET", "/v1/computers/nova/phone-number/available", R"({"numbers":[]})");
    code->setText(QStringLiteral("212"));
    QTest::keyClick(code, Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return dialog.options().has_value(); }));
    EXPECT_EQ(dialog.error(), QStringLiteral("No numbers in that area code. Try another."));
    EXPECT_FALSE(cardChild<QPushButton>(&dialog, "phone-claim")->isEnabled());

    answer(
        "GET", "/v1/computers/nova/phone-number/available",
        R"({"numbers":[{"e164":"+14155550188","locality":"San Francisco"},{"e164":"+14155550142"}]})");
    code->setText(QStringLiteral("415"));
    test::await(dialog.search());
    EXPECT_EQ(dialog.selection(), QStringLiteral("+14155550188"));
    EXPECT_TRUE(cardChild<QPushButton>(&dialog, "phone-claim")->isEnabled());
    auto *first = cardChild<QRadioButton>(&dialog, "phone-option-+14155550188");
    ASSERT_TRUE(first);
    // The arrow keys move through the options (they follow the focused button).
    cardsSettle();
    // focusWidget() refers to the active window, so the dialog is made active before the focus is
    // set and checked.
    QApplication::setActiveWindow(&dialog);
    first->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Down);
    EXPECT_EQ(dialog.selection(), QStringLiteral("+14155550142"));
    QTest::keyClick(cardChild<QRadioButton>(&dialog, "phone-option-+14155550142"), Qt::Key_Up);
    EXPECT_EQ(dialog.selection(), QStringLiteral("+14155550188"));
}

TEST_F(BotContactCardsTest, AClaimWithAnUnknownOutcomeIsNeverSentAgain)
{
    answer("GET", "/v1/computers/nova/phone-number/available",
           R"({"numbers":[{"e164":"+14155550188"}]})");
    GetNumberDialog dialog(nova, runner());
    dialog.show();
    cardChild<QLineEdit>(&dialog, "phone-area-code")->setText(QStringLiteral("415"));
    test::await(dialog.search());

    // A 409 is a clear refusal: the number was not claimed, so another attempt is allowed.
    answer("POST", "/v1/computers/nova/phone-number", test::errorBody("number_taken"), 409);
    test::await(dialog.claim());
    EXPECT_FALSE(dialog.isUncertain());
    EXPECT_TRUE(cardChild<QPushButton>(&dialog, "phone-claim")->isEnabled());

    // A 502 leaves open whether the claim went through. A repeat might take a second number, so
    // the dialog locks the button, and claim() returns without sending even when called directly.
    answer("POST", "/v1/computers/nova/phone-number", test::errorBody("server_error"), 502);
    test::await(dialog.claim());
    EXPECT_TRUE(dialog.isUncertain());
    ASSERT_TRUE(dialog.error());
    EXPECT_TRUE(dialog.error()->endsWith(QString::fromUtf8(
        " The result is unknown. Close this dialog and check the bot’s phone number before "
        "getting another.")));
    EXPECT_FALSE(cardChild<QPushButton>(&dialog, "phone-claim")->isEnabled());
    server.clearRequests();
    test::await(dialog.claim());
    EXPECT_EQ(server.requestCount(), 0);
}

QCoro::Task<> countedReset(int *resets)
{
    ++*resets;
    co_return;
}

// The questions and the get-number dialog sit over the window, not the sheet that goes at
// sign-out: the session's end must close them unanswered, even while a claim is on its way.
TEST_F(BotContactCardsTest, TheEndOfTheSessionClosesTheCardsDialogsUnanswered)
{
    answer("GET", "/v1/computers/nova/phone-number", R"({"number":{"e164":"+14155550123"}})");
    auto registry = std::make_shared<SessionRequestRegistry>();
    BotPhoneNumberCard card(nova, runner(), registry, clipboard);
    card.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return !card.isBusy(); }));
    cardsSettle();
    // Drops the request that loaded the number, so the count of zero at the end covers what
    // happens from the click on.
    server.clearRequests();
    cardChild<QPushButton>(&card, "phone-release")->click();
    // QPointer turns null when the dialog is deleted, so the checks after closeAll() can tell a
    // deleted dialog from a hidden one.
    QPointer<QDialog> question = cardChild<QDialog>(&card, "phone-release-dialog");
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->isVisible());

    BotSystem system;
    system.enabled = true;
    int resets = 0;
    BotSystemSection section(
        nova, [system](QString) { return systemAnswer(system); },
        [&resets](QString) { return countedReset(&resets); }, registry);
    section.show();
    cardsSettle();
    cardChild<QPushButton>(&section, "bot-system-reset")->click();
    QPointer<QDialog> reset = cardChild<QDialog>(&section, "bot-system-reset-dialog");
    ASSERT_TRUE(reset);

    registry->closeAll();
    // Settling delivers the deferred deletions, without which the pointers below could still be
    // set.
    cardsSettle();
    EXPECT_FALSE(question);
    EXPECT_FALSE(reset);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(card.isBusy());
    EXPECT_FALSE(section.isResetting());
}

TEST_F(BotContactCardsTest, AClaimInFlightHoldsTheDialogUntilTheSessionEnds)
{
    answer("GET", "/v1/computers/nova/phone-number", R"({"number":null})");
    answer("GET", "/v1/computers/nova/phone-number/available",
           R"({"numbers":[{"e164":"+14155550188"}]})");
    test::ScriptedReply claimed =
        test::ScriptedReply::json(200, R"({"number":{"e164":"+14155550188"}})");
    // The delay keeps the claim unanswered long enough for the Escape key and the end of the
    // session to fall into that time.
    claimed.delayMs = 300;
    server.reply("POST", "/v1/computers/nova/phone-number", claimed);
    auto registry = std::make_shared<SessionRequestRegistry>();
    int answered = 0;
    // The runner counts finished steps in answered; the number's load, the search and the claim
    // make three, the total awaited further down.
    BotPhoneNumberCard card(nova, test::countingRunner(gateway.get(), &answered), registry,
                            clipboard);
    card.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return !card.isBusy(); }));
    cardsSettle();
    cardChild<QPushButton>(&card, "phone-get")->click();
    QPointer<GetNumberDialog> dialog = cardChild<GetNumberDialog>(&card, "phone-get-dialog");
    ASSERT_TRUE(dialog);
    cardChild<QLineEdit>(dialog, "phone-area-code")->setText(QStringLiteral("415"));
    test::await(dialog->search());
    // Forgets the load and the search, so the one request left at the end can be recognised as the
    // claim.
    server.clearRequests();
    cardChild<QPushButton>(dialog, "phone-claim")->click();
    ASSERT_TRUE(dialog->isBusy());
    // Escape is "Cancel", which is off while the claim runs.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());

    registry->closeAll();
    cardsSettle();
    EXPECT_FALSE(dialog);
    // The late answer finds no dialog and the card, its session over, asks for nothing more.
    ASSERT_TRUE(test::processEventsUntil([&] { return answered == 3; }));
    cardsSettle();
    const QList<test::RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().method, QByteArray("POST"));

    // Once the session is over the dialog is not shown at all.
    test::await(card.getNumber());
    const auto *late = cardChild<GetNumberDialog>(&card, "phone-get-dialog");
    EXPECT_TRUE(!late || !late->isVisible());
    EXPECT_EQ(server.requestCount(), 1);
}

// The four cards as the Overview stacks them; ORVO_UPDATE_DOCS_IMAGES=1 saves
// docs/bot-details.png.
TEST_F(BotContactCardsTest, DrawsTheFourCards)
{
    answer("GET", "/v1/computers/nova/phone-number", R"({"number":{"e164":"+14155550123"}})");
    answer("GET", "/v1/computers/nova/mailbox",
           R"({"address":"nova@demo.orvo.mail","status":"active"})");
    BotSystem system;
    system.enabled = true;
    // 3865470566 bytes are about 3.6 times kGiB, against a quota of ten.
    system.usedBytes = 3865470566;
    system.quotaBytes = 10 * kGiB;
    // baseVersion is older than currentBase, and the version label checked below is made from
    // baseVersion, giving 4 Nov 2025.
    system.baseVersion = QStringLiteral("20251104T0930Z");
    system.currentBase = QStringLiteral("20251201T1015Z");
    system.packages = {QStringLiteral("python3-pandas"), QStringLiteral("pandoc"),
                       QStringLiteral("ripgrep"), QStringLiteral("jq")};
    system.sources = {QStringLiteral("cran.r-project.org")};
    system.state = QStringLiteral("ready");
    system.missing = {QStringLiteral("r-base-core")};
    // Three hours in microseconds. By the time the text is made a little more has passed, and as
    // hours are cut the label still reads 3 h ago.
    system.recordedAt = Instant::nowUtc().addMicros(-3LL * 3600 * 1'000'000);
    QWidget sheet;
    sheet.resize(444, 760);
    auto *column = new QVBoxLayout(&sheet);
    // Adding a card to the sheet's layout makes the sheet its parent, so the cards made with new
    // are deleted with it.
    column->addWidget(new BotPhoneNumberCard(nova, runner(), nullptr, clipboard));
    column->addWidget(new BotAutonomyCard(
        nova, [](QString) { return autonomyLoaded(QStringLiteral("balanced")); },
        [](QString, QString value) { return autonomyLoaded(value); }));
    auto *section = new BotSystemSection(
        nova, [system](QString) { return systemAnswer(system); },
        [](QString) -> QCoro::Task<> { co_return; });
    column->addWidget(section);
    auto *mail = new BotMailAddressCard(nova, runner(), clipboard);
    column->addWidget(mail);
    // The stretch takes the spare height, so the cards stay together at the top of the sheet.
    column->addStretch(1);
    sheet.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return mail->mailbox().has_value(); }));
    cardsSettle();
    EXPECT_EQ(cardChild<QLabel>(section, "bot-system-updated")->text(),
              QStringLiteral("Updated 3 h ago"));
    EXPECT_EQ(cardChild<QLabel>(section, "bot-system-version")->text(),
              QStringLiteral("System version 4 Nov 2025"));
    const QImage image = sheet.grab().toImage();
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/bot-details.png")));
    }
}

} // namespace
} // namespace orvo
