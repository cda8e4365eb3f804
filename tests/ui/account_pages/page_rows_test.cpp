#include "page_fixture.h"

#include "ui/account_pages/page_rows.h"
#include "ui/design/typography.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace orvo::test {
namespace {

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
// A plain row: its texts between 4 pixels above and below, 4 pixels between title and subtitle.
constexpr int kRowMargins = 8;
constexpr int kTextGap = 4;

// The height `text` takes wrapped at `width`, from its shaped lines: a line as wide as the width
// or narrower is one line, a longer one is laid out wrapped.
int shapedHeight(const QFont &font, const QString &text, int width)
{
    const QFontMetrics metrics(font);
    int height = -metrics.leading();
    for (const QString &line : text.split(QLatin1Char('\n')))
        height += metrics.leading() +
                  (metrics.horizontalAdvance(line) <= width
                       ? metrics.height()
                       : metrics.boundingRect(QRect(0, 0, width, 1 << 20), kTextFlags, line)
                             .height());
    return height;
}

// Two choice rows, the first chosen.
std::pair<account_pages::PageRowFace, account_pages::PageRowFace> twoChoiceFaces()
{
    account_pages::PageRowFace first{QStringLiteral("choice-a"), QStringLiteral("a"),
                                     QStringLiteral("Helpdesk dev"),
                                     QStringLiteral("https://a.example"), {}};
    first.chosen = true;
    account_pages::PageRowFace second{QStringLiteral("choice-b"), QStringLiteral("b"),
                                      QStringLiteral("Old CRM"),
                                      QStringLiteral("https://b.example"), {}};
    second.chosen = false;
    return {first, second};
}

class PageRowsTest : public ::testing::Test {
protected:
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
};

// A row is as tall as its shaped texts wrapped at the list's width, though most lines are not
// shaped to be measured: a line that only just fits stays one line, one a pixel too long wraps,
// whatever the script.
TEST_F(PageRowsTest, RowsAreAsTallAsTheirTextsWrappedAtTheListsWidth)
{
    const QFont title = design::font(design::TextRole::calmRowTitle);
    const QFont subtitle = design::font(design::TextRole::calmRowSubtitle);
    struct Case {
        const char *what;
        QString title;
        QString subtitle;
    };
    const QList<Case> cases = {
        {"plain Latin", QStringLiteral("Browser session 17"),
         QStringLiteral("Dashboard · Signed in Fri, Dec 18\nExpires Sat, Dec 19")},
        {"kerning pairs and ligatures", QStringLiteral("WAVE To Vo Ty fficient AVAVAVAV"),
         QStringLiteral("LT Yo ffl P. F. V. W. T.")},
        {"accented Latin", QStringLiteral("Ångström Œuvre Łódź ĳssel"),
         QStringLiteral("Ærøskøbing · Đakovo · Ŧest")},
        {"Greek and Cyrillic", QStringLiteral("Συνεδρία περιηγητή"),
         QStringLiteral("Сеанс браузера · Expires")},
        {"combining marks", QStringLiteral("Cafe\u0301 nai\u0308ve"),
         QStringLiteral("A\u030A B\u0327")},
        {"a tab and wide capitals", QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWW"),
         QStringLiteral("MMMM\tMMMM")},
    };
    QWidget holder;
    for (const Case &c : cases) {
        auto *list = account_pages::pageRows(QStringLiteral("rows"), QStringLiteral("Rows"), &holder,
                                             [](const QString &, int) {});
        list->setFaces({{QStringLiteral("row-0"), QStringLiteral("0"), c.title, c.subtitle, {}}});
        // Around the width of each line: a pixel short, exactly, and a pixel more.
        QList<int> widths;
        const QFontMetrics titleMetrics(title);
        const QFontMetrics subtitleMetrics(subtitle);
        widths.append(titleMetrics.horizontalAdvance(c.title));
        for (const QString &line : c.subtitle.split(QLatin1Char('\n')))
            widths.append(subtitleMetrics.horizontalAdvance(line));
        for (const int natural : std::as_const(widths))
            for (const int width : {natural - 1, natural, natural + 1}) {
                const int expected = kRowMargins + shapedHeight(title, c.title, width) + kTextGap +
                                     shapedHeight(subtitle, c.subtitle, width);
                EXPECT_EQ(list->heightForWidth(width), expected) << c.what << " at " << width;
            }
        delete list;
    }
}

// A list is measured again when a row changes what takes room in it (its texts, its actions, its
// choice mark), and keeps its height when a row only changes what it enables or whether it is
// chosen, as when its page goes busy.
TEST_F(PageRowsTest, AListIsMeasuredAgainOnlyWhenARowChangesWhatTakesRoom)
{
    const auto base = [] {
        account_pages::PageRowFace face{QStringLiteral("row-0"),
                                        QStringLiteral("0"),
                                        QStringLiteral("Browser session 1"),
                                        QStringLiteral("Dashboard"),
                                        {}};
        face.actions = {
            {{}, QStringLiteral("Remove Browser session 1"), true, QStringLiteral("Remove")}};
        return face;
    };
    struct Case {
        const char *what;
        std::function<void(account_pages::PageRowFace &)> change;
        bool sameHeight;
    };
    const QString longText = QStringLiteral("A title long enough to wrap over several lines of a "
                                            "narrow list, and then some more words after it");
    const QList<Case> cases = {
        {"an action disabled", [](auto &face) { face.actions[0].enabled = false; }, true},
        {"an action renamed", [](auto &face) { face.actions[0].name = QStringLiteral("Drop"); },
         true},
        {"a longer title", [&](auto &face) { face.title = longText; }, false},
        {"a longer subtitle", [&](auto &face) { face.subtitle = longText; }, false},
        {"a wider action label",
         [&](auto &face) { face.actions[0].label = QStringLiteral("Remove this one for good"); },
         false},
        {"an action more", [](auto &face) { face.actions.append(face.actions[0]); }, false},
        {"a choice mark", [](auto &face) { face.chosen = false; }, false},
    };
    QWidget holder;
    for (const Case &c : cases) {
        auto *list = account_pages::pageRows(QStringLiteral("rows"), QStringLiteral("Rows"),
                                             &holder, [](const QString &, int) {});
        list->setFaces({base()});
        // At the width where no line wraps yet, anything that takes more room wraps the title.
        const int width = list->sizeHint().width();
        const int before = list->heightForWidth(width);
        account_pages::PageRowFace changed = base();
        c.change(changed);
        list->setFaces({changed});
        auto *fresh = account_pages::pageRows(QStringLiteral("fresh"), QStringLiteral("Fresh"),
                                              &holder, [](const QString &, int) {});
        fresh->setFaces({changed});
        EXPECT_EQ(list->heightForWidth(width), fresh->heightForWidth(width)) << c.what;
        EXPECT_EQ(list->heightForWidth(width) == before, c.sameHeight) << c.what;
        delete list;
        delete fresh;
    }
}

// Rows of a choice act as radio buttons: a click on a row, or Space or Enter on the keyboard's
// row, chooses it, unless it cannot be chosen now.
TEST_F(PageRowsTest, AChoiceRowIsChosenByClickOrKeyUnlessItCannotBeChosenNow)
{
    enum class Press { click, space, enter };
    struct Case {
        const char *what;
        Press press;
        bool choosable;
        QStringList chosen;
    };
    const QList<Case> cases = {
        {"a click", Press::click, true, {QStringLiteral("b")}},
        {"Space", Press::space, true, {QStringLiteral("b")}},
        {"Enter", Press::enter, true, {QStringLiteral("b")}},
        {"a click on a row that cannot be chosen now", Press::click, false, {}},
        {"Space on a row that cannot be chosen now", Press::space, false, {}},
    };
    for (const Case &c : cases) {
        QWidget holder;
        auto *layout = new QVBoxLayout(&holder);
        QStringList chosen;
        auto *list =
            account_pages::choiceRows(QStringLiteral("choices"), QStringLiteral("Choices"), &holder,
                                      [&chosen](const QString &id) { chosen << id; });
        layout->addWidget(list);
        auto [first, second] = twoChoiceFaces();
        list->setFaces({first, second});
        holder.resize(400, 300);
        holder.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
        const QModelIndex row = list->model()->index(1, 0);
        list->setFocus();
        list->setCurrentIndex(row);
        // A row that can no longer be chosen (its page busy) while it is the keyboard's.
        second.choosable = c.choosable;
        list->setFaces({first, second});
        if (c.press == Press::click)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        else
            QTest::keyClick(list, c.press == Press::space ? Qt::Key_Space : Qt::Key_Return);
        EXPECT_EQ(chosen, c.chosen) << c.what;
    }
}

// A screen reader reads each choice row by its text and hears whether it is checked.
TEST_F(PageRowsTest, AssistiveTechnologyReadsEachChoiceRowAndItsCheckedState)
{
    QWidget holder;
    auto *layout = new QVBoxLayout(&holder);
    auto *list = account_pages::choiceRows(QStringLiteral("choices"), QStringLiteral("Choices"),
                                           &holder, [](const QString &) {});
    layout->addWidget(list);
    auto [first, second] = twoChoiceFaces();
    second.choosable = false;
    list->setFaces({first, second});
    holder.resize(400, 300);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(face);
    struct Read {
        QString name;
        bool checkable;
        bool checked;
    };
    QList<Read> read;
    for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface *row = face->child(i);
        read.append({row->text(QAccessible::Name), bool(row->state().checkable),
                     bool(row->state().checked)});
    }
    const QList<Read> expected = {
        {QStringLiteral("Helpdesk dev, https://a.example"), true, true},
        {QStringLiteral("Old CRM, https://b.example"), true, false},
    };
    ASSERT_EQ(read.size(), expected.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, expected[i].name) << i;
        EXPECT_EQ(read[i].checkable, expected[i].checkable) << i;
        EXPECT_EQ(read[i].checked, expected[i].checked) << i;
    }
}

} // namespace
} // namespace orvo::test
