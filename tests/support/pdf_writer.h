/*
 * Assembles a complete PDF as bytes from a plain description of pages, outline and encryption. The
 * writer first collects numbered object bodies in a map, handing out numbers from one counter, and
 * only then writes them in order while noting their byte offsets for the cross-reference table.
 * Objects refer to each other by number, so a number can be used before its body exists. Each
 * number handed out must get a body, or the table would hold a wrong offset.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// Small PDFs for the PDF view's tests: US Letter pages of Helvetica lines, an optional outline
// (titles, the page each goes to, children) and an optional standard-security dictionary that no
// empty password opens.
namespace orvo::test {

struct TestPdfOutlineItem {
    QString title;
    int page = 0; // 0-based; -1 for an entry without a destination
    std::vector<TestPdfOutlineItem> children;
};

struct TestPdf {
    std::vector<QStringList> pages; // the lines of each page, top to bottom
    std::vector<TestPdfOutlineItem> outline;
    bool encrypted = false;
};

// Makes a PDF literal string, escaping the characters that would end or alter it: a(b) becomes
// (a\(b\)). Text goes through Latin-1, so characters outside it are lost.
inline QByteArray testPdfString(const QString &text)
{
    QByteArray out = "(";
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

inline QByteArray writeTestPdf(const TestPdf &pdf)
{
    std::map<int, QByteArray> objects;
    // Numbers 1 to 3 are kept for the catalog, the page tree and the font, whose bodies are filled
    // in later. The first page therefore gets 4 for its content and 5 for itself, the second 6 and
    // 7.
    int next = 3;
    std::vector<int> pageIds;
    for (const QStringList &lines : pdf.pages) {
        QByteArray ops = "BT /F1 12 Tf\n";
        // Baselines run from 740 down in steps of 16 on a page 792 high. Lines are not wrapped or
        // moved to a new page: the 47th sits at 4 and the 48th would fall below the edge at -12.
        int y = 740;
        for (const QString &line : lines) {
            ops += "1 0 0 1 72 " + QByteArray::number(y) + " Tm " + testPdfString(line) + " Tj\n";
            y -= 16;
        }
        ops += "ET";
        const int content = ++next;
        objects[content] =
            "<< /Length " + QByteArray::number(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
        const int page = ++next;
        pageIds.push_back(page);
        objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                        "/Font << /F1 3 0 R >> >> /Contents " +
                        QByteArray::number(content) + " 0 R >>";
    }
    // Depth-first, each level's items chained by /Prev and /Next under their /Parent.
    const auto items = [&](const auto &self, const std::vector<TestPdfOutlineItem> &list,
                           int parent) -> std::vector<int> {
        // The whole level is numbered before any body is built, because /Next names a sibling that
        // comes later. With a parent of 8, two items get 9 and 10, and the first one's child gets
        // 11.
        std::vector<int> ids;
        for (std::size_t i = 0; i < list.size(); ++i)
            ids.push_back(++next);
        for (std::size_t i = 0; i < list.size(); ++i) {
            QByteArray fields = "/Title " + testPdfString(list[i].title) + " /Parent " +
                                QByteArray::number(parent) + " 0 R";
            // An index that is negative or past the last page leaves the entry without a
            // destination. The sign is tested first, since the cast would turn -1 into a huge
            // number.
            if (list[i].page >= 0 && std::size_t(list[i].page) < pageIds.size())
                fields += " /Dest [" + QByteArray::number(pageIds[std::size_t(list[i].page)]) +
                          " 0 R /XYZ 0 792 null]";
            if (i > 0)
                fields += " /Prev " + QByteArray::number(ids[i - 1]) + " 0 R";
            if (i + 1 < ids.size())
                fields += " /Next " + QByteArray::number(ids[i + 1]) + " 0 R";
            if (!list[i].children.empty()) {
                const std::vector<int> kids = self(self, list[i].children, ids[i]);
                fields += " /First " + QByteArray::number(kids.front()) + " 0 R /Last " +
                          QByteArray::number(kids.back()) + " 0 R /Count " +
                          QByteArray::number(int(kids.size()));
            }
            objects[ids[i]] = "<< " + fields + " >>";
        }
        return ids;
    };
    QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R";
    if (!pdf.outline.empty()) {
        // The root's number is taken before the items, which name it as /Parent; its body comes
        // after them, as it needs the first and last of their numbers.
        const int root = ++next;
        const std::vector<int> top = items(items, pdf.outline, root);
        objects[root] = "<< /Type /Outlines /First " + QByteArray::number(top.front()) +
                        " 0 R /Last " + QByteArray::number(top.back()) + " 0 R /Count " +
                        QByteArray::number(int(top.size())) + " >>";
        catalog += " /Outlines " + QByteArray::number(root) + " 0 R";
    }
    objects[1] = catalog + " >>";
    QByteArray kids;
    for (int id : pageIds)
        kids += QByteArray::number(id) + " 0 R ";
    objects[2] = "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " +
                 QByteArray::number(int(pageIds.size())) + " >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Zero means no encryption, which works as a flag because object numbers start at 1.
    int encrypt = 0;
    if (pdf.encrypted) {
        encrypt = ++next;
        const QByteArray key(32, 'k');
        objects[encrypt] = "<< /Filter /Standard /V 1 /R 2 /O <" + key.toHex() + "> /U <" +
                           QByteArray(32, 'u').toHex() + "> /P -4 >>";
    }
    QByteArray out = "%PDF-1.4\n";
    std::map<int, qsizetype> offsets;
    for (const auto &[id, body] : objects) {
        offsets[id] = out.size();
        out += QByteArray::number(id) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table's size also counts the free entry 0, so it is one more than the highest number
    // used.
    const int size = next + 1;
    out += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
    for (int id = 1; id < size; ++id)
        out += QByteArray::number(offsets[id]).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R";
    if (encrypt)
        out += " /Encrypt " + QByteArray::number(encrypt) +
               " 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";
    out += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// `count` pages whose lines name their page ("Page 3 of the report") and repeat a phrase.
inline TestPdf testPdfOfPages(int count, const QString &phrase = QStringLiteral("river bank"))
{
    // The number in the text starts at 1 while outline items count from 0, so "Page 3" is page 2
    // there. The phrase occurs once on each page, and a count of 0 gives no pages.
    TestPdf pdf;
    for (int page = 1; page <= count; ++page)
        pdf.pages.push_back({QStringLiteral("Page %1 of the report").arg(page),
                             QStringLiteral("The %1 lies east.").arg(phrase)});
    return pdf;
}

} // namespace orvo::test
