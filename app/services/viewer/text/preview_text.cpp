/*
 * Decides whether a file's bytes can be shown as text, decodes them, and prepares decoded text for
 * display. Decoding goes by a byte order mark if there is one, then tries strict UTF-8, then
 * Windows-1252 for known text extensions; the result must also pass a check for too many control
 * characters. Preparing for display is a separate step on decoded text: it removes terminal escape
 * sequences and replaces leftover control characters with visible symbols.
 */
#include "services/viewer/text/preview_text.h"

#include "core/text.h"

#include <QHash>
#include <QRegularExpression>

namespace orvo {

namespace {

const QString kWindows1252Note = QStringLiteral("Shown as Windows-1252 text");

std::optional<QString> strictUtf16(QByteArrayView bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // The even size checked above means that the loop fills every unit of this uninitialized
    // string. The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = uchar(bytes[i]);
        const auto b = uchar(bytes[i + 1]);
        out[i / 2] = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    }
    // Lone surrogates are not text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return std::nullopt;
            // Skips the low half of a valid pair, which would otherwise be taken for a lone
            // surrogate.
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}

// Cannot fail, because each byte maps to one UTF-16 unit: 0x93 reads high[19], which is 0x201C,
// and bytes outside 0x80..0x9F keep their value.
QString windows1252(QByteArrayView bytes)
{
    // WHATWG windows-1252 for 0x80..0x9F; the unassigned bytes keep their own code point.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = uchar(bytes[i]);
        out[i] = byte >= 0x80 && byte <= 0x9F ? high[byte - 0x80] : char16_t(byte);
    }
    return text;
}

// Judges at most the first 65,536 characters, with a surrogate pair counted as one. A null
// character among them rejects the text at once; other unexpected control characters are only
// counted.
bool looksLikeText(const QString &text)
{
    std::int64_t examined = 0;
    std::int64_t suspicious = 0;
    for (qsizetype i = 0; i < text.size() && examined < 65'536; ++i, ++examined) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c == 0)
            return false;
        const bool allowedControl =
            c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1A || c == 0x1B;
        if ((c < 0x20 && !allowedControl) || (c >= 0x7F && c <= 0x9F))
            ++suspicious;
    }
    // Up to one percent may be suspicious: of 200 characters, 2 pass and 3 fail. Empty text
    // passes, as 0 <= 0.
    return suspicious * 100 <= examined;
}

QString extensionOf(const QString &fileName)
{
    QString name = fileName;
    name.replace(u'\\', u'/');
    name = name.mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A name without a dot gives -1 and one like ".profile" gives 0; neither has an extension.
    // "a.tar.GZ" gives "gz".
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toLower();
}

// Narrower than the controls looksLikeText accepts: only tab, line feed and carriage return stay
// as they are.
bool needsDisplayCleaning(char16_t c)
{
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F);
}

} // namespace

// Built once, on the first call. An entry without a value is a known plain text type, which
// differs from an extension that has no entry.
const QHash<QString, std::optional<QString>> &textFileLanguages()
{
    static const QHash<QString, std::optional<QString>> languages = [] {
        struct Group {
            const char *language; // null: plain text
            std::initializer_list<const char *> extensions;
        };
        const Group groups[] = {
            {"dart", {"dart"}},
            {"javascript", {"js", "mjs", "cjs", "jsx"}},
            {"typescript", {"ts", "tsx", "mts", "cts"}},
            {"python", {"py", "pyw"}},
            {"ruby", {"rb"}},
            {"go", {"go"}},
            {"rust", {"rs"}},
            {"java", {"java"}},
            {"kotlin", {"kt", "kts"}},
            {"swift", {"swift"}},
            {"objectivec", {"m", "mm"}},
            {"c", {"c", "h"}},
            {"cpp", {"cpp", "cc", "cxx", "hpp", "hh"}},
            {"csharp", {"cs"}},
            {"php", {"php"}},
            {"bash", {"sh", "bash", "zsh"}},
            {"powershell", {"ps1", "psm1"}},
            {"sql", {"sql"}},
            {"xml", {"html", "htm", "xhtml", "xml", "plist", "svg", "vue"}},
            {"css", {"css"}},
            {"scss", {"scss"}},
            {"less", {"less"}},
            {"json", {"json"}},
            {"yaml", {"yaml", "yml"}},
            {"ini", {"toml", "ini", "cfg", "conf"}},
            {"markdown", {"md", "markdown"}},
            {"gradle", {"gradle"}},
            {"lua", {"lua"}},
            {"r", {"r"}},
            {"scala", {"scala", "sc"}},
            {"perl", {"pl", "pm"}},
            {"graphql", {"graphql", "gql"}},
            {"protobuf", {"proto"}},
            {"diff", {"diff", "patch"}},
            {"dockerfile", {"dockerfile"}},
            {"makefile", {"mk"}},
            {nullptr, {"txt", "text", "log"}},
        };
        QHash<QString, std::optional<QString>> map;
        for (const Group &group : groups) {
            const std::optional<QString> language =
                group.language ? std::optional(QString::fromLatin1(group.language)) : std::nullopt;
            for (const char *extension : group.extensions)
                map.insert(QString::fromLatin1(extension), language);
        }
        return map;
    }();
    return languages;
}

bool isKnownTextExtension(const QString &extension)
{
    // These two count as text but have no entry in the language table.
    return textFileLanguages().contains(extension) || extension == u"csv" || extension == u"tsv";
}

std::optional<PreviewText> decodePreviewTextFor(const QByteArray &bytes, const QString &fileName,
                                                std::int64_t maxBytes)
{
    if (bytes.size() > maxBytes)
        return std::nullopt;
    const QByteArrayView view(bytes);
    std::optional<QString> decoded;
    // A byte order mark settles the encoding, so marked bytes that fail to decode are rejected
    // below, without the Windows-1252 attempt.
    bool marked = true;
    if (view.startsWith("\xEF\xBB\xBF"))
        decoded = text::strictUtf8(view.sliced(3));
    else if (view.startsWith("\xFF\xFE"))
        decoded = strictUtf16(view.sliced(2), false);
    else if (view.startsWith("\xFE\xFF"))
        decoded = strictUtf16(view.sliced(2), true);
    else {
        marked = false;
        decoded = text::strictUtf8(view);
    }
    // Text that decodes but looks binary is rejected here and not tried in another encoding.
    if (decoded)
        return looksLikeText(*decoded) ? std::optional(PreviewText{*decoded, std::nullopt})
                                       : std::nullopt;
    // Windows-1252 accepts any bytes, so a successful decode proves nothing; the extension has to
    // vouch for the file.
    if (marked || !isKnownTextExtension(extensionOf(fileName)))
        return std::nullopt;
    QString fallback = windows1252(view);
    if (!looksLikeText(fallback))
        return std::nullopt;
    return PreviewText{std::move(fallback), kWindows1252Note};
}

QString previewDisplayText(const QString &input)
{
    qsizetype end = input.size();
    // Trailing 0x1A characters are dropped; one inside the text is replaced further down.
    while (end > 0 && input[end - 1].unicode() == 0x1A)
        --end;
    QString text = end == input.size() ? input : input.left(end);
    if (text.contains(QChar(0x1B))) {
        // Matches sequences that start with ESC [, those that start with ESC ] and run to a
        // terminator, and short ones. ESC [31m before "red" disappears whole. If ESC ] has no
        // terminator within 4096 characters, the last alternative removes just those two
        // characters.
        static const QRegularExpression escapes(
            QStringLiteral("\\x1b(?:\\[[0-?]*[ "
                           "-/]*[@-~]|\\][^\\x07\\x1b]{0,4096}(?:\\x07|\\x1b\\\\)|[ -/]*[0-~])"));
        text.remove(escapes);
    }
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype first = 0;
    // Looks for the first character to replace through a read-only pointer, so text that needs no
    // change is returned without a copy.
    while (first < text.size() && !needsDisplayCleaning(data[first]))
        ++first;
    if (first == text.size())
        return text;
    // The non-const data() detaches the string from any shared copy, so the writes below leave the
    // input unchanged.
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = out[i];
        if (!needsDisplayCleaning(c))
            continue;
        // Each replacement is one unit long, so the length stays the same: 0x07 becomes 0x2407,
        // 0x7F becomes 0x2421, and 0x80..0x9F become 0xFFFD.
        out[i] = c < 0x20 ? char16_t(0x2400 + c) : c == 0x7F ? char16_t(0x2421) : char16_t(0xFFFD);
    }
    return text;
}

} // namespace orvo
