/*
 * Finds declarations in source text for an outline, by matching regular expressions against one
 * line at a time instead of parsing the language. findCodeSymbols picks the rule list of the
 * language, tries its rules in order on each line and keeps the first accepted name, with its kind
 * and line number. The rules are built on first use and then only read, so later calls share them.
 * Limits on time, line length and number of symbols bound the work; reaching the time or symbol
 * limit returns what was found so far.
 */
#include "services/viewer/text/code_symbols.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <memory>

namespace orvo {

namespace {

// ECMAScript's `\s` counts these blanks (WhiteSpace and LineTerminator of the language). PCRE's
// own `\s` is ASCII without Unicode properties, and with them `\w` would stop being ASCII, so the
// patterns get this class in its place; unlike our trimming class it leaves out U+0085, which
// JavaScript does not count as white space.
constexpr const char16_t *kScriptSpaceClass =
    u"\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    u"\\x{205F}\\x{3000}\\x{FEFF}";

// Rewrites every `\s` of an ECMAScript pattern into the class above (inside a character class
// only its body).
QString scriptPattern(const char16_t *pattern)
{
    const QString source = QString::fromUtf16(pattern);
    const QString spaceBody = QString::fromUtf16(kScriptSpaceClass);
    QString out;
    out.reserve(source.size() * 2);
    // Tells whether the scan is between square brackets, where a nested pair would change the
    // meaning: `[\s*&]` may take only the body, while a bare `\s` needs brackets of its own.
    bool inClass = false;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        // An escape is consumed as a pair, so `\[` and `\]` do not count as the bounds of a class.
        // The Java function rule has both inside one.
        if (c == u'\\' && i + 1 < source.size()) {
            const QChar next = source[i + 1];
            if (next == u's')
                out += inClass ? spaceBody : u'[' + spaceBody + u']';
            else
                out += QString(c) + next;
            ++i;
            continue;
        }
        if (c == u'[' && !inClass)
            inClass = true;
        else if (c == u']' && inClass)
            inClass = false;
        out += c;
    }
    return out;
}

struct SymbolRule {
    // Capture group 1 must be the declared name; findCodeSymbols reads no other group.
    QRegularExpression pattern;
    // "function" is provisional: findCodeSymbols turns it into "method" on an indented line.
    QString kind;
    // Set for a pattern that can match only a line ending in "{", so that the last character rules
    // out other lines before the costlier match.
    bool needsBrace = false;
};

using SymbolRules = std::vector<std::shared_ptr<const SymbolRule>>;

std::shared_ptr<const SymbolRule> rule(const char *kind, const char16_t *pattern,
                                       bool needsBrace = false)
{
    auto made = std::make_shared<SymbolRule>();
    made->pattern = QRegularExpression(scriptPattern(pattern));
    // Compiles the pattern now, while the table is built, instead of during the first matches.
    made->pattern.optimize();
    made->kind = QString::fromLatin1(kind);
    made->needsBrace = needsBrace;
    return made;
}

// Within a list the order counts, since the first rule that yields a name wins the line. Languages
// with the same syntax share a list, and the copies point to the same compiled patterns.
const QHash<QString, SymbolRules> &symbolRules()
{
    static const QHash<QString, SymbolRules> rules = [] {
        // `extension type` stands before `extension`, or `extension type Id` would yield "type".
        // The function rule refuses a semicolon after the opening parenthesis, which keeps out
        // calls such as `run(x);`, and its lookahead keeps `return run(x)` from reading as a type
        // and a name.
        const SymbolRules dart = {
            rule(
                "class",
                uR"re(^\s*(?:(?:abstract|sealed|final|base|interface)\s+)*(?:class|mixin|enum|extension\s+type|extension)\s+([A-Za-z_$][\w$]*))re"),
            rule(
                "function",
                uR"re(^\s*(?!(?:return|await|yield|throw|else|new|const|final|var)\b)(?:(?:static|external|factory)\s+)*(?:[A-Za-z_$][\w$.]*(?:<[^()<>]*(?:<[^()<>]*>[^()<>]*)*>)?\??\s+)?(?:(?:get|set|operator)\s+)?([A-Za-z_$][\w$]*)(?:<[^()<>]*(?:<[^()<>]*>[^()<>]*)*>)?\s*\([^;]*$)re"),
        };
        // The third rule finds arrow functions bound to a name, as in `const add = (a, b) => a +
        // b`. The last finds class members such as `  render(props) {`; it is loose enough to fit
        // `  if (ready) {` too, which the stop words then reject.
        const SymbolRules script = {
            rule(
                "class",
                uR"re(^\s*(?:export\s+)?(?:default\s+)?(?:declare\s+)?(?:abstract\s+)?(?:class|interface|enum)\s+([A-Za-z_$][\w$]*))re"),
            rule(
                "function",
                uR"re(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*))re"),
            rule(
                "function",
                uR"re(^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*(?::[^=]+)?=\s*(?:async\s+)?(?:\([^)]*\)|[A-Za-z_$][\w$]*)\s*(?::[^=]+)?=>)re"),
            rule(
                "function",
                uR"re(^\s+(?:(?:public|private|protected|static|async|readonly|override|abstract|get|set)\s+)*\*?([A-Za-z_$][\w$]*)(?:<[^<>()]*>)?\s*\((?:[^;()]|\([^;()]*\))*\)\s*(?::[^{;=]*)?\{\s*$)re",
                true),
        };
        const SymbolRules python = {
            rule("class", uR"re(^\s*class\s+([A-Za-z_]\w*))re"),
            rule("function", uR"re(^\s*(?:async\s+)?def\s+([A-Za-z_]\w*))re"),
        };
        // The two func rules cannot match the same line: `func (s *Server) Run()` has a
        // parenthesis where the plain rule needs a name. Without a leading `\s*` these rules see
        // only declarations at the start of a line.
        const SymbolRules go = {
            rule("class", uR"re(^type\s+([A-Za-z_]\w*)\s+(?:struct|interface)\b)re"),
            rule("method", uR"re(^func\s+\([^)]*\)\s*([A-Za-z_]\w*))re"),
            rule("function", uR"re(^func\s+([A-Za-z_]\w*))re"),
        };
        const SymbolRules rust = {
            rule(
                "class",
                uR"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:struct|enum|trait|union)\s+([A-Za-z_]\w*))re"),
            rule(
                "function",
                uR"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:default\s+)?(?:const\s+)?(?:async\s+)?(?:unsafe\s+)?(?:extern\s+"[^"]*"\s+)?fn\s+([A-Za-z_]\w*))re"),
        };
        // Shared by the Java and Kotlin lists. `enum` is both a modifier and a keyword here: `enum
        // class Color` uses it as the first, `enum Color` as the second, and both yield "Color".
        const auto javaClass = rule(
            "class",
            uR"re(^\s*(?:(?:public|private|protected|internal|static|final|abstract|sealed|non-sealed|open|data|enum|inner|annotation|partial|readonly|virtual|override|async|unsafe|extern|new|synchronized|native|default|strictfp)\s+)*(?:class|interface|enum|object|record|struct)\s+([A-Za-z_]\w*))re");
        // The function rule needs indentation and a word before the name. A constructor like `
        // public Foo(int a) {` still yields "Foo", because `public` can be matched as the type.
        const SymbolRules java = {
            javaClass,
            rule(
                "function",
                uR"re(^\s+(?!(?:return|await|yield|throw|else|new|delete|goto|case)\b)(?:(?:public|private|protected|internal|static|final|abstract|sealed|non-sealed|open|data|enum|inner|annotation|partial|readonly|virtual|override|async|unsafe|extern|new|synchronized|native|default|strictfp)\s+)*(?:<[^>]+>\s+)?[\w<>\[\],.?]+\s+([A-Za-z_]\w*)\s*\([^;]*$)re"),
        };
        // The optional dotted part passes over a receiver, so `fun String.slug()` yields "slug".
        const SymbolRules kotlin = {
            javaClass,
            rule(
                "function",
                uR"re(^\s*(?:(?:public|private|protected|internal|override|open|suspend|inline|abstract|final|operator|infix|tailrec|external)\s+)*fun\s+(?:<[^>]+>\s+)?(?:[\w.]+\.)?([A-Za-z_]\w*))re"),
        };
        const SymbolRules swift = {
            rule(
                "class",
                uR"re(^\s*(?:@\w+\s+)*(?:(?:public|private|internal|open|fileprivate|final|indirect)\s+)*(?:class|struct|enum|protocol|extension|actor)\s+([A-Za-z_]\w*))re"),
            rule(
                "function",
                uR"re(^\s*(?:@\w+\s+)*(?:(?:public|private|internal|open|fileprivate|static|class|override|final|mutating|nonmutating)\s+)*func\s+([A-Za-z_]\w*))re"),
        };
        // After a class name only a colon, a brace or the line end may follow, so `struct Foo x;`
        // is no declaration. The function rule matches only at the start of a line and captures a
        // qualified name whole; findCodeSymbols shortens it.
        const SymbolRules c = {
            rule(
                "class",
                uR"re(^\s*(?:typedef\s+)?(?:class|struct|union)\s+([A-Za-z_]\w*)\s*(?:final\s*)?(?:[:{]|$))re"),
            rule(
                "function",
                uR"re(^(?!(?:return|await|yield|throw|else|new|delete|goto|case)\b)(?:[A-Za-z_][\w:<>,]*[\s*&]+)+(~?[A-Za-z_][\w:~]*)\s*\([^;]*$)re"),
        };
        const SymbolRules php = {
            rule(
                "class",
                uR"re(^\s*(?:(?:abstract|final|readonly)\s+)*(?:class|interface|trait|enum)\s+([A-Za-z_]\w*))re"),
            rule(
                "function",
                uR"re(^\s*(?:(?:public|private|protected|static|abstract|final)\s+)*function\s+&?([A-Za-z_]\w*))re"),
        };
        // The capital letter keeps `class << self` out, and a closing `?`, `!` or `=` stays part
        // of a method's name.
        const SymbolRules ruby = {
            rule("class", uR"re(^\s*(?:class|module)\s+([A-Z][\w:]*))re"),
            rule("function", uR"re(^\s*def\s+(?:self\.)?([A-Za-z_]\w*[?!=]?))re"),
        };
        return QHash<QString, SymbolRules>{
            {QStringLiteral("dart"), dart},
            {QStringLiteral("javascript"), script},
            {QStringLiteral("typescript"), script},
            {QStringLiteral("python"), python},
            {QStringLiteral("go"), go},
            {QStringLiteral("rust"), rust},
            {QStringLiteral("java"), java},
            {QStringLiteral("csharp"), java},
            {QStringLiteral("kotlin"), kotlin},
            {QStringLiteral("swift"), swift},
            {QStringLiteral("c"), c},
            {QStringLiteral("cpp"), c},
            {QStringLiteral("objectivec"), c},
            {QStringLiteral("php"), php},
            {QStringLiteral("ruby"), ruby},
        };
    }();
    return rules;
}

// Filters words that the loose function patterns capture from statements. The comparison is exact,
// so a function called `If` is kept.
bool isSymbolStopWord(const QString &name)
{
    static const QStringList stopWords = {
        "if",    "for",   "while",    "switch",  "catch",  "return",      "new",
        "else",  "do",    "try",      "throw",   "await",  "yield",       "assert",
        "super", "this",  "function", "sizeof",  "typeof", "delete",      "case",
        "when",  "using", "lock",     "foreach", "fixed",  "synchronized"};
    return stopWords.contains(name);
}

bool startsWithScriptSpace(const QString &line)
{
    static const QRegularExpression leadingSpace(scriptPattern(u"^\\s"));
    return leadingSpace.match(line).hasMatch();
}

// Must list the same characters as kScriptSpaceClass. Otherwise the brace test and the patterns'
// own `\s*$` would disagree on where a line ends.
bool isScriptSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Gives a length, not a copy: "foo {  " gives 5, and a blank line gives 0.
qsizetype rightTrimmedLength(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && isScriptSpace(line[end - 1].unicode()))
        --end;
    return end;
}

} // namespace

// Tells a language without rules from a text without declarations; findCodeSymbols returns an
// empty list for both.
bool hasCodeSymbolRules(const QString &language)
{
    return symbolRules().contains(language);
}

std::vector<CodeSymbol> findCodeSymbols(const QString &text, const QString &language,
                                        const Clock &clock)
{
    std::vector<CodeSymbol> symbols;
    const auto found = symbolRules().constFind(language);
    if (found == symbolRules().constEnd())
        return symbols;
    const SymbolRules &rules = *found;
    const std::int64_t startedMicros = clock.now().micros();
    qsizetype lineStart = 0;
    // A last line without a feed sets lineStart to size + 1, which ends the loop. `index` also
    // counts the lines skipped below, so the reported numbers match the text.
    for (int index = 0; lineStart <= text.size(); ++index) {
        // Tested between lines only; a match already running is not interrupted, and the line
        // limit below keeps each one short.
        if (clock.now().micros() - startedMicros > kCodeSymbolsBudgetMillis * 1000)
            break;
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        qsizetype length = lineEnd - lineStart;
        if (length > 0 && text[lineEnd - 1] == u'\r')
            --length;
        const qsizetype start = lineStart;
        // Moves on before the first `continue`; a skipped line would otherwise be read again until
        // the time ran out.
        lineStart = lineEnd + 1;
        // Tested before the line is copied, so a very long line costs only the search for its end.
        if (length > kCodeSymbolLineMax)
            continue;
        const QString line = text.mid(start, length);
        const qsizetype trimmed = rightTrimmedLength(line);
        if (trimmed == 0)
            continue;
        const bool endsWithBrace = line[trimmed - 1] == u'{';
        for (const auto &candidate : rules) {
            if (candidate->needsBrace && !endsWithBrace)
                continue;
            const QRegularExpressionMatch match = candidate->pattern.match(line);
            if (!match.hasMatch() || match.lastCapturedIndex() < 1 || match.capturedStart(1) < 0)
                continue;
            const QString group = match.captured(1);
            // `void Foo::bar(int x) {` captures "Foo::bar"; the last "::" is at 3, so the name
            // starts at 5 and is "bar".
            const qsizetype qualifier = group.lastIndexOf(QStringLiteral("::"));
            const QString name = qualifier < 0 ? group : group.mid(qualifier + 2);
            // A rejected name does not give up the line: the remaining rules still get their turn.
            if (name.isEmpty() || isSymbolStopWord(name))
                continue;
            QString kind = candidate->kind;
            // Indentation stands in for nesting, which a single line cannot show. Classes keep
            // their kind at any depth.
            if (kind == u"function" && startsWithScriptSpace(line))
                kind = QStringLiteral("method");
            symbols.push_back(CodeSymbol{name, kind, index + 1});
            // At most one symbol per line, so the count below cannot jump past its limit.
            break;
        }
        if (int(symbols.size()) >= kCodeSymbolsMax)
            break;
    }
    return symbols;
}

} // namespace orvo
