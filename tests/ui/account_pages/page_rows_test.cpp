#include "page_fixture.h"

#include "ui/account_pages/page_rows.h"
#include "ui/design/typography.h"

#include <QFontMetrics>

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

} // namespace
} // namespace orvo::test
