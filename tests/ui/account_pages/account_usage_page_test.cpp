/*
 * Runs the usage page against a scripted client and checks what it displays, what it refuses and
 * what it sends. A page test may edit the canned reply, then calls openPage(), and the page's
 * requests land in answer(), which records method and body and gives back that same reply. The
 * test then reads labels by key, or fills in the limit fields and saves. Edits to the reply or to
 * the guard flag come before openPage(), because the page acts on both while it opens.
 */
#include "page_fixture.h"

#include "core/json.h"
#include "ui/account_pages/account_usage_page.h"

#include <QLineEdit>
#include <QPushButton>

namespace orvo::test {
namespace {

// A month of 5 calls: 4 completed (3 priced), 1 without a token total.
Json usageReply()
{
    // The totals have to agree: 1,000,000 input and 234,567 output make the 1,234,567 tokens. A
    // null monthly_tokens is a month without a limit, while the cost warning of 25 is set.
    return Json{{"scope", "bot_model_calls"},
                {"period", "2025-03"},
                {"monthly_tokens", nullptr},
                {"token_limit_reached", false},
                {"cost_warning_reached", false},
                {"calls", 5},
                {"completed_calls", 4},
                {"input_tokens", 1000000},
                {"output_tokens", 234567},
                {"unknown_token_calls", 1},
                {"unknown_cost_calls", 1},
                {"estimated_calls", 2},
                {"tokens", 1234567},
                {"reported_cost_usd", 1.5},
                // 2025-04-01T00:00:00Z and 2025-02-10T08:00:00Z.
                {"resets_at", 1743465600},
                {"recorded_since", 1739174400},
                {"monthly_cost_warning_usd", 25}};
}

class AccountUsagePageTest : public ::testing::Test {
protected:
    // A PUT gets the same month back as the GET, so a save test sees a reply that does not contain
    // the limits it has just sent.
    QCoro::Task<Json> answer(QString method, QString path, std::optional<Json> body)
    {
        methods.append(method);
        bodies.append(body);
        Q_UNUSED(path);
        co_return Json(reply); // a copy: the promise takes its value by moving
    }
    void openPage()
    {
        AccountUsagePageInputs inputs;
        inputs.client = std::make_shared<AccountUsageClient>(
            [this](QString method, QString path, std::optional<Json> body,
                   std::optional<form::QueryPairs>) { return answer(method, path, body); });
        inputs.isCurrent = [this] { return *current; };
        page = std::make_unique<AccountUsagePage>(std::move(inputs));
        page->resize(900, 1200);
        page->show();
        flushPage();
        flushPage();
    }
    // A missing label and an empty one both give an empty string, so expectations compare against
    // text that is not empty.
    QString text(const QString &key) const
    {
        auto *label = findIn<QLabel>(page.get(), key);
        return label ? label->text() : QString();
    }
    // Replaces the field's content through editing calls; an empty value leaves the field blank.
    // The ASSERT returns from this helper alone, so the calling test carries on after a missing
    // field.
    void enter(const char *key, const QString &value)
    {
        auto *edit = findIn<QLineEdit>(page.get(), QString::fromUtf8(key));
        ASSERT_TRUE(edit) << key;
        edit->selectAll();
        edit->del();
        edit->insert(value);
    }
    // The flush lets the page show the outcome, an error under a field or the saved notice, before
    // the test reads it.
    void save()
    {
        press(page.get(), QStringLiteral("usage-save"));
        flushPage();
    }

    Json reply = usageReply();
    QStringList methods;
    // Runs parallel to methods: the same index is the same request, and a request without a body
    // is stored as nullopt.
    QList<std::optional<Json>> bodies;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    // Declared last and so destroyed first, while the reply, the lists and the flag that its
    // callbacks reach through the fixture still exist.
    std::unique_ptr<AccountUsagePage> page;
};

TEST_F(AccountUsagePageTest, ShowsTheMonthWithGroupedNumbersCostsAndUtcDates)
{
    openPage();
    EXPECT_EQ(text(QStringLiteral("usage-period")), QStringLiteral("2025-03 · UTC month"));
    EXPECT_EQ(text(QStringLiteral("usage-tokens-value")), QStringLiteral("1,234,567"));
    EXPECT_EQ(text(QStringLiteral("usage-tokens-text")),
              QStringLiteral("1,000,000 input · 234,567 output\nNo token limit · Resets "
                             "2025-04-01 UTC"));
    // Costs carry four decimals, so 1.5 reads $1.5000. One of the four completed calls has no
    // price, which is why the text below calls the amount incomplete.
    EXPECT_EQ(text(QStringLiteral("usage-cost-value")), QStringLiteral("$1.5000 USD"));
    EXPECT_EQ(text(QStringLiteral("usage-cost-text")),
              QStringLiteral("1 call has no reported price. The amount shown is incomplete."));
    EXPECT_EQ(text(QStringLiteral("usage-calls")),
              QStringLiteral("5 model calls · 2 use token estimates\n1 call has no token total "
                             "yet, including interrupted or failed calls."));
    // "What is counted?" starts collapsed.
    EXPECT_FALSE(findIn(page.get(), QStringLiteral("usage-counted-since")));
    press(page.get(), QStringLiteral("usage-counted-toggle"));
    EXPECT_EQ(text(QStringLiteral("usage-counted-since")),
              QStringLiteral("Tracking started 2025-02-10 UTC. Earlier usage is not included."));
    // A loaded warning of 25 reads with one decimal.
    EXPECT_EQ(findIn<QLineEdit>(page.get(), QStringLiteral("cost-warning"))->text(),
              QStringLiteral("25.0"));
    // A null limit leaves the field blank instead of showing a 0, which the form would refuse.
    EXPECT_TRUE(findIn<QLineEdit>(page.get(), QStringLiteral("monthly-tokens"))->text().isEmpty());
}

TEST_F(AccountUsagePageTest, AMonthWithoutCallsHasNoPriceAndOnlyTheTokenNoteWhenBothAreReached)
{
    reply["calls"] = 0;
    reply["completed_calls"] = 0;
    reply["unknown_token_calls"] = 0;
    reply["unknown_cost_calls"] = 0;
    reply["estimated_calls"] = 0;
    reply["input_tokens"] = 0;
    reply["output_tokens"] = 0;
    reply["tokens"] = 0;
    // Null, not 0: with no price recorded the page has to say so and not claim that the month cost
    // nothing.
    reply["reported_cost_usd"] = nullptr;
    reply["monthly_tokens"] = 1000;
    reply["token_limit_reached"] = true;
    // Both flags are set so that the two notes compete; the token note must win and the cost
    // warning must stay off the page.
    reply["cost_warning_reached"] = true;
    openPage();
    EXPECT_EQ(text(QStringLiteral("usage-cost-value")), QStringLiteral("Price unavailable"));
    EXPECT_EQ(text(QStringLiteral("usage-cost-text")),
              QStringLiteral("0 calls have no reported price. No price has been recorded."));
    EXPECT_TRUE(text(QStringLiteral("usage-note-text")).startsWith(QStringLiteral(
        "Monthly token limit reached.")));
    EXPECT_FALSE(labelTexts(page.get()).contains(QStringLiteral(
        "Your reported model costs have reached the warning amount. This warning does not stop "
        "work.")));
    // The field shows the limit without a thousands separator, unlike the grouped totals above it.
    EXPECT_EQ(findIn<QLineEdit>(page.get(), QStringLiteral("monthly-tokens"))->text(),
              QStringLiteral("1000"));
}

TEST_F(AccountUsagePageTest, TheLimitsFormRefusesWhatIsOutOfRange)
{
    openPage();
    // One above the limit of 1000000000000, then zero, a negative number, a fraction, and digits
    // followed by letters.
    const QString tokens[] = {QStringLiteral("1000000000001"), QStringLiteral("0"),
                              QStringLiteral("-5"), QStringLiteral("1.5"),
                              QStringLiteral("12abc")};
    for (const QString &value : tokens) {
        enter("monthly-tokens", value);
        // A blank field is valid, so the refusal can come from the other field alone.
        enter("cost-warning", QString());
        save();
        EXPECT_EQ(text(QStringLiteral("monthly-tokens-error")),
                  QStringLiteral("Enter a positive whole number up to 1 trillion."))
            << value.toStdString();
    }
    // Just below 0.01, just above 1,000,000, and text that is no number.
    const QString amounts[] = {QStringLiteral("0.009"), QStringLiteral("1000001"),
                               QStringLiteral("abc")};
    for (const QString &value : amounts) {
        enter("monthly-tokens", QString());
        enter("cost-warning", value);
        save();
        EXPECT_EQ(text(QStringLiteral("cost-warning-error")),
                  QStringLiteral("Enter an amount from 0.01 to 1,000,000."))
            << value.toStdString();
    }
    // The one request is the GET from opening the page: none of the eight refused saves reached
    // the client.
    EXPECT_EQ(methods, QStringList{QStringLiteral("GET")});
}

TEST_F(AccountUsagePageTest, AcceptedLimitsAreSentAndBlankClearsBoth)
{
    openPage();
    struct Case {
        QString tokens, amount;
        Json sent;
    };
    // The first row takes the largest token limit and the smallest amount, the second the largest
    // amount. The spaces in " 7 " are dropped from the body but stay in the field. Blank fields
    // are sent as explicit nulls, not left out.
    const Case cases[] = {
        {QStringLiteral("1000000000000"), QStringLiteral("0.01"),
         Json{{"monthly_tokens", 1000000000000LL}, {"monthly_cost_warning_usd", 0.01}}},
        {QStringLiteral(" 7 "), QStringLiteral("1000000"),
         Json{{"monthly_tokens", 7}, {"monthly_cost_warning_usd", 1000000.0}}},
        {QString(), QString(),
         Json{{"monthly_tokens", nullptr}, {"monthly_cost_warning_usd", nullptr}}},
    };
    for (const Case &c : cases) {
        enter("monthly-tokens", c.tokens);
        enter("cost-warning", c.amount);
        save();
        ASSERT_EQ(methods.last(), QStringLiteral("PUT"));
        // The body is dereferenced next, so a PUT without one has to end the test here.
        ASSERT_TRUE(bodies.last());
        EXPECT_EQ(json::dumpCompact(*bodies.last()), json::dumpCompact(c.sent));
        EXPECT_EQ(text(QStringLiteral("usage-notice")), QStringLiteral("Limits saved."));
        // What the user typed stays.
        EXPECT_EQ(findIn<QLineEdit>(page.get(), QStringLiteral("monthly-tokens"))->text(),
                  c.tokens);
    }
}

TEST_F(AccountUsagePageTest, NumberAndAmountForms)
{
    EXPECT_EQ(AccountUsagePage::number(0), QStringLiteral("0"));
    EXPECT_EQ(AccountUsagePage::number(999), QStringLiteral("999"));
    EXPECT_EQ(AccountUsagePage::number(1000), QStringLiteral("1,000"));
    EXPECT_EQ(AccountUsagePage::number(1234567), QStringLiteral("1,234,567"));
    // The amount keeps at least one decimal and has no grouping, so 1000000 reads 1000000.0.
    EXPECT_EQ(AccountUsagePage::amountText(5), QStringLiteral("5.0"));
    EXPECT_EQ(AccountUsagePage::amountText(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(AccountUsagePage::amountText(1000000), QStringLiteral("1000000.0"));
    // The fifth decimal is rounded: 0.12345 becomes 0.1235.
    EXPECT_EQ(AccountUsagePage::cost(0.12345), QStringLiteral("$0.1235 USD"));
}

TEST_F(AccountUsagePageTest, WithoutTheGuardThePageIsEmpty)
{
    *current = false;
    // The guard is already false when the page is built, so it must neither draw a label nor send
    // its first GET.
    openPage();
    EXPECT_TRUE(labelTexts(page.get()).isEmpty());
    EXPECT_TRUE(methods.isEmpty());
}

} // namespace
} // namespace orvo::test
