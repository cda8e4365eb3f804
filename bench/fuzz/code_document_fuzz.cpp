// libFuzzer entry for the code document: the first byte picks a file name (and so the language
// and the pretty view), the rest are the file's bytes. Parsing may only refuse with its sentence;
// the shown text keeps at most 20,000 lines; symbols are in line order within the shown text;
// pretty printing never throws and keeps at most 20,000 lines.

#include "services/viewer/text/code_document.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const names[] = {"a.json", "a.xml", "a.py", "a.cpp",      "a.ts",
                                        "a.go",   "a.rb",  "a.rs", "Dockerfile", "run"};
    const QString name = QString::fromLatin1(names[data[0] % 10]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    orvo::CodeDocument document;
    try {
        document = orvo::parseCodeDocument(name, bytes);
    } catch (const orvo::CodeDocumentRejected &) {
        return 0;
    }
    if (document.text.count(u'\n') >= orvo::kCodeDocumentMaxLines)
        std::abort();
    const int lines = int(document.text.count(u'\n')) + 1;
    int previous = 0;
    for (const orvo::CodeSymbol &symbol : document.symbols) {
        if (symbol.line <= previous || symbol.line > lines || symbol.name.isEmpty())
            std::abort();
        previous = symbol.line;
    }
    for (const orvo::CodeFormat format : {orvo::CodeFormat::json, orvo::CodeFormat::xml}) {
        const std::optional<orvo::FormattedCode> pretty = orvo::formatCode(document.text, format);
        if (pretty && pretty->text.count(u'\n') > orvo::kCodeDocumentMaxLines)
            std::abort();
    }
    const orvo::CodeRows rows = orvo::splitCodeRows(document.text.split(u'\n'));
    for (int row = 0; row < rows.length(); ++row)
        if (rows.endOf(row) - rows.startOf(row) > orvo::kCodeRowLength)
            std::abort();
    return 0;
}
