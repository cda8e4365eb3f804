/*
 * Checks that findCodeSymbols picks out the declarations in a source text, each with its kind,
 * name and line, by rules that depend on the language. symbolSummary flattens the list into one
 * string, so that a table row can state the whole expected result. The later tests cover the
 * limits of the scan: line length, number of symbols and time. Time comes in through a Clock
 * argument, which lets those tests stop it or push it forward instead of depending on the speed of
 * the machine.
 */
#include "services/viewer/text/code_symbols.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// "kind name @line" of each symbol, joined with "; ".
QString symbolSummary(const QString &text, const char *language)
{
    // With no symbols the join gives an empty string, which is what the "" rows in the table stand
    // for.
    QStringList parts;
    for (const CodeSymbol &symbol : findCodeSymbols(text, QString::fromLatin1(language)))
        parts.push_back(symbol.kind + u' ' + symbol.name + QStringLiteral(" @") +
                        QString::number(symbol.line));
    return parts.join(QStringLiteral("; "));
}

TEST(CodeSymbols, FollowTheRulesOfEachLanguage)
{
    const struct {
        const char *language;
        const char *text;
        const char *symbols;
    } cases[] = {
        {"python", "    def load(self):", "method load @1"},
        {"python", "def load():", "function load @1"},
        {"python", "    class Inner:", "class Inner @1"},
        {"python", "async def fetch():\r", "function fetch @1"},
        {"ruby", "class Outer::Inner", "class Inner @1"},
        {"ruby", "  def self.valid?", "method valid? @1"},
        {"dart", "if (ready) {", ""},
        {"dart", "  Future<void> load(String id) async {", "method load @1"},
        {"dart", "class Box<T> {", "class Box @1"},
        {"c", "static int main(void) {", "function main @1"},
        {"c", "return main();", ""},
        {"cpp", "void Widget::paint() {", "function paint @1"},
        {"cpp", "Widget::~Widget() {", ""},
        {"cpp", "struct Point {", "class Point @1"},
        {"go", "func (s *Server) Start() {", "method Start @1"},
        {"go", "func main() {", "function main @1"},
        {"go", "type Config struct {", "class Config @1"},
        {"typescript", "  async load(id: string): Promise<void> {", "method load @1"},
        {"typescript", "  async load(id: string): Promise<void>", ""},
        {"typescript", "  if (ready) {", ""},
        {"javascript", "export const add = (a, b) => a + b;", "function add @1"},
        {"javascript", "export default class App {}", "class App @1"},
        {"java", "    public void run() {", "method run @1"},
        {"java", "    return compute(x);", ""},
        {"csharp", "public sealed class Store", "class Store @1"},
        {"kotlin", "    suspend fun load(id: Int)", "method load @1"},
        {"swift", "    @MainActor func refresh() {", "method refresh @1"},
        {"rust", "pub(crate) async fn serve() {", "function serve @1"},
        {"php", "    public static function make()", "method make @1"},
        {"sql", "create function f()", ""},
        {"python", "x = 1\n\ndef later():\n", "function later @3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(symbolSummary(QString::fromUtf8(c.text), c.language),
                  QString::fromUtf8(c.symbols))
            << c.language << ": " << c.text;
}

TEST(CodeSymbols, WhiteSpaceIsWhatJavaScriptCountsAndWordsStayAscii)
{
    // A no-break space indents like a blank; U+0085 does not, and a letter outside ASCII is no
    // word character.
    EXPECT_EQ(symbolSummary(QStringLiteral("\u00A0def f():"), "python"),
              QStringLiteral("method f @1"));
    // QChar::isSpace accepts U+0085, so replacing the scanner's own notion of white space with it
    // would break this case.
    EXPECT_EQ(symbolSummary(QStringLiteral("\u0085def f():"), "python"), QString());
    EXPECT_EQ(symbolSummary(QStringLiteral("def caf\u00E9():"), "python"),
              QStringLiteral("function caf @1"));
}

TEST(CodeSymbols, LongLinesAreSkippedAndTheListIsCapped)
{
    // The declaration has 8 characters, so 392 blanks make a line of 400, which is still scanned,
    // and 393 make 401, which is skipped.
    const QString declaration = QStringLiteral("class A:");
    EXPECT_EQ(symbolSummary(declaration + QString(392, u' '), "python"),
              QStringLiteral("class A @1"));
    EXPECT_EQ(symbolSummary(declaration + QString(393, u' '), "python"), QString());

    // The names run from f0 to f2099. With the list capped at 2,000 the last one kept is f1999,
    // which shows that the cap drops the end and not the start.
    QString many;
    for (int i = 0; i < 2'100; ++i)
        many += QStringLiteral("def f%1():\n").arg(i);
    // A stopped clock: on a loaded machine the time budget would otherwise end the scan first.
    const ManualClock stopped;
    const std::vector<CodeSymbol> symbols =
        findCodeSymbols(many, QStringLiteral("python"), stopped);
    ASSERT_EQ(symbols.size(), 2'000u);
    EXPECT_EQ(symbols.front().line, 1);
    EXPECT_EQ(symbols.back().name, QStringLiteral("f1999"));
}

// A clock that moves 100 ms every time it is read.
class SteppingClock final : public Clock {
public:
    // Each read moves the time on, so the time that seems to pass depends only on how often the
    // clock is read.
    Instant now() const override
    {
        m_now = m_now.addMillis(100);
        return m_now;
    }
    // Books no call and returns a null pointer, so this clock only serves code that just reads the
    // time.
    std::shared_ptr<ScheduledCall> schedule(std::int64_t, std::function<void()>) override
    {
        return nullptr;
    }

private:
    // Mutable because now() is const and still has to advance it.
    mutable Instant m_now = Instant::fromMillis(0, true);
};

TEST(CodeSymbols, StopsWhenTheTimeBudgetIsSpent)
{
    // Twenty declarations are more than the budget allows, so a result of 5 can only come from the
    // clock. The next read would be at 700 ms, 600 ms after the start. The count relies on one
    // read per line: reading the clock more or less often changes it.
    QString many;
    for (int i = 0; i < 20; ++i)
        many += QStringLiteral("def f%1():\n").arg(i);
    SteppingClock clock;
    // Started at 100 ms; lines are taken up while at most 500 ms have passed: at 200..600 ms.
    EXPECT_EQ(findCodeSymbols(many, QStringLiteral("python"), clock).size(), 5u);
}

} // namespace
} // namespace orvo
