/*
 * Turns a JSON plan into a file API fixture whose files hold generated contents. The plan's limits
 * are applied first, then each pool is walked: its folders, its listed files, and its runs of
 * numbered files, all stored under the pool's bot and scope. Contents come from a file's extension
 * and title, so the plan itself holds no file bytes; formats not built here are left to the shared
 * file helpers. A listed file with a size takes another path and becomes a PDF padded to that
 * size.
 */
#include "demo_computer_files.h"

#include "core/json.h"
#include "demo_shared_files.h"
#include "support/office_zip_writer.h"

namespace orvo::demo {
namespace {

// A value that is not a string reads as an empty one, which is what lets the title fallback below
// test with isEmpty().
QString demoFilesText(const Json &object, const char *key)
{
    const Json &value = json::member(object, key);
    return value.is_string() ? json::toQString(value) : QString();
}

// A small presentation package: one slide with the title in a placed text box (a shape without
// a place is not drawn).
QByteArray demoSlides(const QString &title)
{
    // The title lands inside XML text, so "Q&A" has to become "Q&amp;A" or the slide would not
    // parse.
    const QByteArray name = title.toHtmlEscaped().toUtf8();
    const QByteArray ns = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships\" xmlns:p=\"http://schemas.openxmlformats.org/"
                          "presentationml/2006/main\"";
    // The parts find each other by name: "_rels/.rels" leads to the presentation, its "rId2" leads
    // to the slide, and sldId must repeat that same id. Positions are in EMU, 914400 to the inch.
    // The box is centred on the slide: 838200 + 10515600 leaves 838200 on the right of 12192000,
    // and 2743200 plus half of 1371600 is 3429000, half the height.
    return test::writeZip(std::vector<std::pair<QByteArray, QByteArray>>{
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats."
         "org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/><Override PartName=\"/ppt/presentation.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml."
         "presentation.main+xml\"/><Override PartName=\"/ppt/slides/slide1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>"
         "</Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
         "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>"},
        {"ppt/_rels/presentation.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
         "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
         "Target=\"slides/slide1.xml\"/></Relationships>"},
        {"ppt/presentation.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:presentation " + ns +
                                     "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/>"
                                     "</p:sldIdLst><p:sldSz cx=\"12192000\" cy=\"6858000\"/>"
                                     "</p:presentation>"},
        {"ppt/slides/slide1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld " + ns +
             "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/>"
             "<p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"838200\" "
             "y=\"2743200\"/><a:ext cx=\"10515600\" cy=\"1371600\"/></a:xfrm></p:spPr>"
             "<p:txBody><a:bodyPr/><a:p><a:r><a:rPr sz=\"4400\"/><a:t>" +
             name + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"},
    });
}

// A short script of the kind a bot leaves beside its reports.
QByteArray demoScript(const QString &title)
{
    // The script works as it stands: a last month of 100 prints 104.0, 108.16 and 112.49.
    return ("\"\"\"" + title +
            ": next quarter's revenue from the monthly figures.\"\"\"\n\n"
            "import csv\n\n\n"
            "def forecast(path, growth=0.04):\n"
            "    with open(path, newline=\"\") as source:\n"
            "        months = [float(row[\"revenue\"]) for row in csv.DictReader(source)]\n"
            "    last = months[-1] if months else 0.0\n"
            "    return [round(last * (1 + growth) ** step, 2) for step in range(1, 4)]\n\n\n"
            "if __name__ == \"__main__\":\n"
            "    print(forecast(\"Survey results.csv\"))\n")
        .toUtf8();
}

QByteArray demoComputerFileBytes(const QString &path, const QString &title)
{
    // "out/Deck.PPTX" gives "pptx". Without a dot lastIndexOf is -1, so the whole path, in lower
    // case, counts as the extension and falls through to sharedFileBytes.
    const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (extension == u"pptx")
        return demoSlides(title);
    if (extension == u"py")
        return demoScript(title);
    if (extension == u"zip")
        return test::writeZip(std::vector<std::pair<QByteArray, QByteArray>>{
            {"README.md", ("# " + title + "\n\nArchived by the bot.\n").toUtf8()},
            {"data/points.csv", "x,y\n1,2\n3,5\n"}});
    return sharedFileBytes(extension, title);
}

} // namespace

// The caller owns the fixture. Settings the plan leaves out fall back to 100 entries a page, no
// quota call and no archive pacing.
std::unique_ptr<test::FileApiFixture> demoComputerFiles(const Json &plan)
{
    auto files = std::make_unique<test::FileApiFixture>();
    files->setSharedAcrossBots(true);
    files->setPageSize(int(json::toInt64(json::member(plan, "page_size")).value_or(100)));
    // The test is on the value being there, so a quota of 0 is still passed on.
    if (const auto quota = json::toInt64(json::member(plan, "quota_bytes")))
        files->setQuota(*quota);
    const int seconds = int(json::toInt64(json::member(plan, "archive_seconds")).value_or(0));
    // The two arguments multiply to the span in milliseconds: 3 seconds give 60 and 50, which
    // makes 3000.
    if (seconds > 0)
        files->setArchivePacing(20 * seconds, 50);
    for (const Json &pool : json::member(plan, "pools")) {
        const QString bot = demoFilesText(pool, "bot");
        const QString scope = demoFilesText(pool, "scope");
        for (const QString &folder : json::stringEntries(json::member(pool, "folders")))
            files->addFolder(bot, scope, folder);
        for (const Json &file : json::member(pool, "files")) {
            const QString path = demoFilesText(file, "path");
            QString title = demoFilesText(file, "title");
            // The title stops at the first dot of the file name, while the extension starts after
            // the last one: "reports/Q3.final.pdf" is titled "Q3" and built as a pdf.
            if (title.isEmpty())
                title = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)
                            .section(QLatin1Char('.'), 0, 0);
            // A given size decides the contents whatever the extension says, and 0 counts as
            // given.
            const std::optional<std::int64_t> size = json::toInt64(json::member(file, "size"));
            files->addFile(bot, scope, path,
                           size ? paddedPdf(title, *size) : demoComputerFileBytes(path, title));
        }
        // A folder of many generated entries, to page through.
        for (const Json &series : json::member(pool, "generated")) {
            const QString folder = demoFilesText(series, "folder");
            const QString pattern = demoFilesText(series, "name"); // "%1" is the number
            const int count = int(json::toInt64(json::member(series, "count")).value_or(0));
            for (int i = 1; i <= count; ++i) {
                // Padding to three digits keeps the names in number order: 7 in "Report %1.pdf"
                // gives "Report 007.pdf". The width is a minimum, so 1000 keeps its four digits.
                const QString name = pattern.arg(i, 3, 10, QLatin1Char('0'));
                files->addFile(bot, scope, folder + QLatin1Char('/') + name,
                               demoComputerFileBytes(name, name.section(QLatin1Char('.'), 0, 0)));
            }
        }
    }
    return files;
}

} // namespace orvo::demo
