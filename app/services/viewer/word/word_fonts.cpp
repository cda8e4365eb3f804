/*
 * Maps a font family named in a document to one the viewer draws with, and supplies substitutes
 * for that result. The name is trimmed and lowercased, looked up in a table of families and
 * aliases and, failing that, judged by words inside it, with a sans family as the last resort. The
 * result is then the key of the fallback lookup, so the mapping has to come first. The tables are
 * function-local statics, built on first use and not changed afterwards.
 */
#include "services/viewer/word/word_fonts.h"

#include "core/text.h"

#include <QHash>

#include <array>

namespace orvo {

namespace {

// Keys are lowercase and values keep the proper spelling, so a caller must lowercase its key
// before looking it up.
const QHash<QString, QString> &wordKnownFamilies()
{
    static const QHash<QString, QString> families = [] {
        static const char *const names[] = {"Arial",
                                            "Arial Black",
                                            "Arial Narrow",
                                            "Arial Rounded MT Bold",
                                            "Avenir",
                                            "Avenir Next",
                                            "American Typewriter",
                                            "Andale Mono",
                                            "Baskerville",
                                            "Big Caslon",
                                            "Bodoni 72",
                                            "Brush Script MT",
                                            "Chalkboard",
                                            "Comic Sans MS",
                                            "Copperplate",
                                            "Courier",
                                            "Courier New",
                                            "Didot",
                                            "Futura",
                                            "Georgia",
                                            "Gill Sans",
                                            "Helvetica",
                                            "Helvetica Neue",
                                            "Hoefler Text",
                                            "Impact",
                                            "Lucida Grande",
                                            "Marker Felt",
                                            "Menlo",
                                            "Monaco",
                                            "Optima",
                                            "Palatino",
                                            "Papyrus",
                                            "Rockwell",
                                            "Skia",
                                            "Symbol",
                                            "Tahoma",
                                            "Times",
                                            "Times New Roman",
                                            "Trebuchet MS",
                                            "Verdana"};
        QHash<QString, QString> table;
        for (const char *name : names) {
            const QString family = QString::fromLatin1(name);
            table.insert(family.toLower(), family);
        }
        // Aliases match the whole name. "garamond" gives Hoefler Text here, while "garamond
        // premier" misses the table and ends at Times New Roman through the word tests of
        // wordSystemFont. An insert replaces an equal key, so an alias that repeats a name from
        // the list above would override it.
        table.insert(QStringLiteral("book antiqua"), QStringLiteral("Palatino"));
        table.insert(QStringLiteral("palatino linotype"), QStringLiteral("Palatino"));
        table.insert(QStringLiteral("garamond"), QStringLiteral("Hoefler Text"));
        table.insert(QStringLiteral("eb garamond"), QStringLiteral("Hoefler Text"));
        table.insert(QStringLiteral("century gothic"), QStringLiteral("Futura"));
        table.insert(QStringLiteral("lucida console"), QStringLiteral("Menlo"));
        return table;
    }();
    return families;
}

// The words are found anywhere in the key, even inside a longer word: "consol" matches both
// "consolas" and "inconsolata". The comparison is case-sensitive, so the key must already be
// lowercase.
bool wordKeyHasAny(const QString &key, std::initializer_list<const char16_t *> words)
{
    for (const char16_t *word : words)
        if (key.contains(QStringView(word)))
            return true;
    return false;
}

} // namespace

QString wordSystemFont(const QString &family)
{
    // An empty or blank name gives an empty key, which matches nothing below and ends at Helvetica
    // Neue.
    const QString key = text::trimmed(family).toLower();
    const QHash<QString, QString> &known = wordKnownFamilies();
    // The exact lookup has to precede the word tests. "Courier New" stays itself here, but the
    // word "courier" would turn it into Menlo.
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    if (wordKeyHasAny(key, {u"mono", u"code", u"consol", u"courier", u"typewriter"}))
        return QStringLiteral("Menlo");
    // "Noto Serif" passes this test, while "Microsoft Sans Serif" holds both words and falls
    // through to Helvetica Neue.
    if (key.contains(u"serif") && !key.contains(u"sans"))
        return QStringLiteral("Times New Roman");
    // These words mark serif families whose names do not say so; "book" also catches "Century
    // Schoolbook".
    if (wordKeyHasAny(
            key, {u"times", u"cambria", u"constantia", u"garamond", u"roman", u"minion", u"book"}))
        return QStringLiteral("Times New Roman");
    return QStringLiteral("Helvetica Neue");
}

// The reference points to a static list, so it stays valid between calls and is shared by the
// callers.
const QStringList &wordFontFallback(const QString &family)
{
    static const QStringList mono = {
        QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Noto Sans Mono"), QStringLiteral("Helvetica Neue")};
    static const QStringList serif = {QStringLiteral("Liberation Serif"),
                                      QStringLiteral("DejaVu Serif"), QStringLiteral("Noto Serif"),
                                      QStringLiteral("Helvetica Neue")};
    static const QStringList sans = {QStringLiteral("Liberation Sans"),
                                     QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"),
                                     QStringLiteral("Helvetica Neue")};
    // The table holds pointers to the static lists above, which must be constructed before it. The
    // sans list has no entries because it is the default of the lookup.
    static const QHash<QString, const QStringList *> lists = [] {
        QHash<QString, const QStringList *> table;
        for (const char *name : {"Andale Mono", "Courier", "Courier New", "Menlo", "Monaco"})
            table.insert(QString::fromLatin1(name), &mono);
        for (const char *name :
             {"American Typewriter", "Baskerville", "Big Caslon", "Bodoni 72", "Didot", "Georgia",
              "Hoefler Text", "Palatino", "Times", "Times New Roman"})
            table.insert(QString::fromLatin1(name), &serif);
        return table;
    }();
    // The default pointer keeps the dereference valid for a family that is not in the table.
    return *lists.value(family, &sans);
}

} // namespace orvo
