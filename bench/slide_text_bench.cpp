// The presentation XML tree and text bodies against their baselines, in the same run:
// - the element tree of a slide part near the 1,000,000-event budget, beside a plain pass of the
//   budgeted event reader over the same text (goal: at most 1.5x), with the bytes the finished
//   tree holds per byte of part text (goal: at most 4);
// - readSlideTextBody over 2,000 shapes of rich text within one shape reader's caps (goal: at
//   most 20 ms), beside a walk that only visits the same elements.

#include "qt_benchmark_main.h"
#include "services/viewer/package/partial_notes.h"
#include "services/viewer/slides/slide_styles.h"
#include "services/viewer/slides/slide_xml.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

// Builds PresentationML text in memory from a header, numbered shapes and a footer, then measures
// two pairs over it. The event pass and the tree parse share one large part, while the visit and
// the text reader share the bodies of one parsed tree. Both inputs are function-local statics
// built on first use, and each benchmark fetches its input before its loop, so making it is not
// timed. Counting and parsing use this same budget, so a part sized by the counter also fits the
// parser's event limit.
const orvo::XmlBudget slideBenchBudget{1000000, 128, 1000000, 65536};

// Leaves sld, cSld and spTree open for the shapes; slideBenchFooter closes them in reverse order,
// so the two must change together.
QString slideBenchHeader()
{
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld>"
        "<p:spTree>");
}

// The id makes each shape differ: shape 3 is named "Text 3" and sits at x = 3000. The list style,
// paragraph and run properties are there to give the reader formatting to resolve, not just text.
QString slideBenchShape(int id, int paragraphs, int runsPerParagraph)
{
    QString shape =
        QStringLiteral(
            "<p:sp><p:nvSpPr><p:cNvPr id=\"%1\" name=\"Text %1\"/><p:cNvSpPr/><p:nvPr/>"
            "</p:nvSpPr><p:spPr><a:xfrm><a:off x=\"%2\" y=\"914400\"/><a:ext "
            "cx=\"4572000\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
            "</a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap=\"square\" lIns=\"91440\">"
            "<a:normAutofit fontScale=\"92500\"/></a:bodyPr><a:lstStyle><a:lvl1pPr "
            "marL=\"342900\" indent=\"-342900\"><a:buFont typeface=\"Wingdings\"/><a:buChar "
            "char=\"&#xF0A7;\"/></a:lvl1pPr></a:lstStyle>")
            .arg(id)
            .arg(id * 1000);
    // Paragraph levels cycle through 0, 1 and 2.
    for (int p = 0; p < paragraphs; ++p) {
        shape +=
            QStringLiteral("<a:p><a:pPr lvl=\"%1\"><a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc>"
                           "<a:buAutoNum type=\"arabicPeriod\"/></a:pPr>")
                .arg(p % 3);
        // Neighbouring runs differ in size, weight and colour: run 3 gets sz 1700, b 1, accent4
        // and the text "w3rd".
        for (int r = 0; r < runsPerParagraph; ++r)
            shape +=
                QStringLiteral(
                    "<a:r><a:rPr lang=\"en-US\" sz=\"%1\" b=\"%2\" dirty=\"0\"><a:solidFill>"
                    "<a:schemeClr val=\"accent%3\"><a:lumMod val=\"75000\"/></a:schemeClr>"
                    "</a:solidFill><a:latin typeface=\"+mn-lt\"/></a:rPr><a:t>w%4rd</a:t></a:r>")
                    .arg(1400 + r * 100)
                    .arg(r % 2)
                    .arg(1 + r % 6)
                    .arg(r);
        shape += QStringLiteral("<a:endParaRPr lang=\"en-US\" sz=\"1800\"/></a:p>");
    }
    return shape + QStringLiteral("</p:txBody></p:sp>");
}

QString slideBenchFooter()
{
    return QStringLiteral("</p:spTree></p:cSld></p:sld>");
}

// Reads the text to its end or to the point where the reader stops, keeping nothing but the count.
std::int64_t slideBenchCountEvents(const QString &text)
{
    orvo::BoundedXmlEvents events(text, slideBenchBudget);
    std::int64_t count = 0;
    while (events.next())
        ++count;
    return count;
}

// A slide part just under the event budget.
const QString &slideBenchLargePart()
{
    static const QString text = [] {
        // One shape of 10 paragraphs of 8 runs is about 1,000 events.
        const QString probe = slideBenchHeader() + slideBenchShape(1, 10, 8) + slideBenchFooter();
        // Measures the size of one shape instead of fixing it in code, so the part still fits
        // after the shape text changes. The 8 takes off the events of the header and footer.
        const std::int64_t perShape = slideBenchCountEvents(probe) - 8;
        QString part = slideBenchHeader();
        // The 100 events held back leave room for the header and footer, and the division rounds
        // down. At 1,000 events a shape this gives 999,900 / 1,000 = 999 shapes.
        const int shapes = int((slideBenchBudget.maxEvents - 100) / perShape);
        for (int id = 1; id <= shapes; ++id)
            part += slideBenchShape(id, 10, 8);
        return part + slideBenchFooter();
    }();
    return text;
}

void BM_PlainEventPass(benchmark::State &state)
{
    const QString &text = slideBenchLargePart();
    std::int64_t events = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(events = slideBenchCountEvents(text));
    state.counters["events"] = double(events);
    // Counts the size as UTF-8, as the part would be stored, not as the UTF-16 that QString holds.
    state.counters["part_MB"] = double(text.toUtf8().size()) / 1e6;
}
BENCHMARK(BM_PlainEventPass)->Unit(benchmark::kMillisecond);

void BM_SlideXmlTree(benchmark::State &state)
{
    const QString &text = slideBenchLargePart();
    const double partBytes = double(text.toUtf8().size());
    double treeBytes = 0;
    std::int64_t events = 0;
    for (auto _ : state) {
        // Gives free heap memory back to the system, so an iteration does not start on the pages
        // left by the previous tree.
        malloc_trim(0);
        // uordblks is the number of allocated bytes, so the difference taken after the parse is
        // what is still held, without the temporary memory the parser has already freed.
        const std::size_t before = mallinfo2().uordblks;
        const orvo::SlideXmlNode root =
            orvo::SlideXmlNode::parse(text, slideBenchBudget, [&](std::int64_t n) { events = n; });
        // Reading the heap figures is kept out of the parse time. The root must still be alive
        // here, or its memory would be missing from the difference.
        state.PauseTiming();
        treeBytes = double(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(root.children().size());
        state.ResumeTiming();
    }
    state.counters["events"] = double(events);
    state.counters["tree_MB"] = treeBytes / 1e6;
    // A tree of 30 MB from a part of 10 MB gives 3, within the goal of 4.
    state.counters["tree_per_part_byte"] = treeBytes / partBytes;
}
BENCHMARK(BM_SlideXmlTree)->Unit(benchmark::kMillisecond);

// 2,000 shapes of one paragraph of ten runs of five characters: the shape reader's caps exactly.
const orvo::SlideXmlNode &slideBenchShapesTree()
{
    static const orvo::SlideXmlNode root = [] {
        QString part = slideBenchHeader();
        for (int id = 1; id <= 2000; ++id)
            part += slideBenchShape(id, 1, 10);
        return orvo::SlideXmlNode::parse(part + slideBenchFooter(), slideBenchBudget,
                                         [](std::int64_t) {});
    }();
    return root;
}

// Collects pointers into the static tree without owning them. The child lookups are not checked
// for null, which relies on the generator writing cSld, spTree and a txBody in each shape.
std::vector<const orvo::SlideXmlNode *> slideBenchBodies()
{
    std::vector<const orvo::SlideXmlNode *> bodies;
    const orvo::SlideXmlNode &tree = *slideBenchShapesTree().child(u"cSld")->child(u"spTree");
    for (const orvo::SlideXmlNode &shape : tree.childrenNamed(u"sp"))
        bodies.push_back(shape.child(u"txBody"));
    return bodies;
}

// Touches each node, its text and its attribute values, and returns a sum that depends on all of
// them. An element without attributes holding "w3rd" adds 1 + 4 = 5.
std::int64_t slideBenchVisit(const orvo::SlideXmlNode &node)
{
    std::int64_t seen = 1 + node.text().size();
    node.attributes([&](const QString &, const QString &value) { seen += value.size(); });
    for (const orvo::SlideXmlNode &child : node.children())
        seen += slideBenchVisit(child);
    return seen;
}

void BM_VisitTextBodies(benchmark::State &state)
{
    const std::vector<const orvo::SlideXmlNode *> bodies = slideBenchBodies();
    for (auto _ : state) {
        std::int64_t seen = 0;
        for (const orvo::SlideXmlNode *body : bodies)
            seen += slideBenchVisit(*body);
        // Without this use of the sum the compiler could drop the whole walk.
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_VisitTextBodies)->Unit(benchmark::kMillisecond);

void BM_ReadSlideTextBodies(benchmark::State &state)
{
    const std::vector<const orvo::SlideXmlNode *> bodies = slideBenchBodies();
    const orvo::SlideStyleContext context;
    std::size_t paragraphs = 0;
    for (auto _ : state) {
        // Notes and budgets are made anew in each iteration, so that no pass starts with caps
        // partly used up by the one before.
        orvo::PartialNotes notes;
        orvo::SlideTextBudget presentation = orvo::SlideTextBudget::forPresentation(notes);
        orvo::SlideTextBudget shapes = orvo::SlideTextBudget::forShapes(notes, presentation);
        // Reset for each pass, so the counter shows the paragraphs of one pass: 2,000 for 2,000
        // shapes of one paragraph.
        paragraphs = 0;
        for (const orvo::SlideXmlNode *body : bodies)
            paragraphs +=
                orvo::readSlideTextBody(body, shapes, context, orvo::SlideListStyle::empty(),
                                        orvo::SlideBodyProps::empty())
                    ->paragraphs->size();
        // A note means that a cap was passed, so the time would not stand for reading all the
        // shapes in full.
        if (notes.note())
            state.SkipWithError("the shapes passed the shape reader's caps");
    }
    state.counters["paragraphs"] = double(paragraphs);
}
BENCHMARK(BM_ReadSlideTextBodies)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runPlainBenchmarks(argc, argv);
}
