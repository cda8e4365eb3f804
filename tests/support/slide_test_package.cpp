/*
 * Builds small presentation packages in memory from XML strings, and damaged copies of them. The
 * free functions nest into one another: a shape string goes into a slide, the slide into a part
 * with the shared namespaces, and the part into SlideTestPackage, whose add methods store it under
 * its name and record the relationships that link it. Nothing is assembled until bytes(), which
 * generates the presentation part and the .rels files from those records and zips everything.
 * Strings are pasted together without escaping or checking, so callers pass finished XML and can
 * also build malformed parts on purpose.
 */
#include "support/slide_test_package.h"

#include "support/office_zip_writer.h"
#include "support/xml_mutations.h"

#include <iterator>

namespace orvo::test {

namespace {

// Converts points to EMU, 12700 to the point, and cuts off any fraction: 1.5 points gives 19050,
// 960 points gives 12192000.
QByteArray slideTestEmu(double points)
{
    return QByteArray::number(qint64(points * 12700));
}

// Keeps the trailing slash: "ppt/slides/slide1.xml" gives "ppt/slides/". A name without a slash,
// or an empty one, gives an empty folder because lastIndexOf returns -1 and left(0) is taken.
QByteArray slideTestFolder(const QByteArray &name)
{
    return name.left(name.lastIndexOf('/') + 1);
}

// Climbs from the source's folder until what is left is a prefix of the target, adding one "../"
// per step. From "ppt/slides/slide1.xml" to "ppt/media/image1.png" the folder shrinks once to
// "ppt/", which gives "../media/image1.png". An empty source, the package root, has an empty
// folder, so its target comes back whole.
QByteArray slideTestRelative(const QByteArray &source, const QByteArray &target)
{
    const QByteArray folder = slideTestFolder(source);
    if (target.startsWith(folder))
        return target.mid(folder.size());
    // Up to the common root "ppt/".
    QByteArray up;
    QByteArray rest = folder;
    while (!rest.isEmpty() && !target.startsWith(rest)) {
        // The trailing slash is taken off before searching for the previous one; otherwise the
        // search would find that same slash and the loop would never shrink the folder. "ppt/" has
        // no earlier slash and becomes empty, which ends the loop.
        rest = rest.left(rest.left(rest.size() - 1).lastIndexOf('/') + 1);
        up += "../";
    }
    return up + target.mid(rest.size());
}

} // namespace

// Starts with a space because slideTestPart puts it straight after the root's name.
const QByteArray kSlideTestNamespaces =
    " xmlns=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// The root string is used for both the opening and the closing tag, so it must be a bare name,
// with its prefix if it has one ("a:theme"). Anything else for the opening tag goes in the
// attributes, without a leading space.
QByteArray slideTestPart(const QByteArray &root, const QByteArray &children,
                         const QByteArray &attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + kSlideTestNamespaces +
           (attributes.isEmpty() ? QByteArray() : " " + attributes) + ">" + children + "</" + root +
           ">";
}

QByteArray slideTestSlide(const QByteArray &shapes, const QByteArray &attributes,
                          const QByteArray &cSld, const QByteArray &after, const QByteArray &root)
{
    return slideTestPart(root, "<cSld>" + cSld + "<spTree>" + shapes + "</spTree></cSld>" + after,
                         attributes);
}

QByteArray slideTestXfrm(double x, double y, double width, double height,
                         const QByteArray &attributes)
{
    return "<a:xfrm" + (attributes.isEmpty() ? QByteArray() : " " + attributes) + "><a:off x=\"" +
           slideTestEmu(x) + "\" y=\"" + slideTestEmu(y) + "\"/><a:ext cx=\"" +
           slideTestEmu(width) + "\" cy=\"" + slideTestEmu(height) + "\"/></a:xfrm>";
}

// The properties follow the xfrm inside spPr, so geometry, fill and line can be given there. Every
// box has id 2, so ids do not tell two boxes on one slide apart.
QByteArray slideTestBox(double x, double y, double width, double height, const QByteArray &inner,
                        const QByteArray &properties)
{
    return "<sp><nvSpPr><cNvPr id=\"2\" name=\"Box\"/><cNvSpPr/><nvPr/></nvSpPr><spPr>" +
           slideTestXfrm(x, y, width, height) + properties + "</spPr>" + inner + "</sp>";
}

// An empty list still gives a text body, with bodyPr and no paragraph. Text containing & or < must
// already be escaped.
QByteArray slideTestText(const std::vector<QByteArray> &paragraphs)
{
    QByteArray xml = "<txBody><a:bodyPr/>";
    for (const QByteArray &text : paragraphs)
        xml += "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
    return xml + "</txBody>";
}

// An empty type or index leaves its attribute out instead of writing an empty one. With an empty
// spPr string the placeholder has no position of its own, which is how a slide leaves it to its
// layout or master.
QByteArray slideTestPlaceholder(const QByteArray &type, const QByteArray &index,
                                const QByteArray &spPr, const QByteArray &inner)
{
    QByteArray ph = "<ph";
    if (!type.isEmpty())
        ph += " type=\"" + type + "\"";
    if (!index.isEmpty())
        ph += " idx=\"" + index + "\"";
    ph += "/>";
    return "<sp><nvSpPr><cNvPr id=\"3\" name=\"Placeholder\"/><cNvSpPr/><nvPr>" + ph +
           "</nvPr></nvSpPr><spPr>" + spPr + "</spPr>" + inner + "</sp>";
}

// The lengths are passed explicitly because the literals contain zero bytes, at which a plain C
// string would end. There is an IHDR and an IEND chunk but no image data between them.
QByteArray slideTestPng(int width, int height, qsizetype padTo)
{
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores each side as four bytes, highest first: 20 becomes 00 00 00 14.
    for (const int side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png += char((side >> shift) & 0xFF);
    png += QByteArray("\x08\x02\0\0\0", 5);
    png += QByteArray(4, '\0'); // CRC, never checked by the reader
    png += QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    // The bytes so far come to 45, so three zeros bring them to 48. A padTo of 48 or less
    // therefore changes nothing; a larger one gives exactly that size.
    png += QByteArray(std::max<qsizetype>(0, 48 - png.size()), '\0');
    if (padTo > png.size())
        png += QByteArray(padTo - png.size(), '\0');
    return png;
}

// Both colours go into srgbClr values as they are, so they are six hex digits without a "#".
QByteArray slideTestTheme(const QByteArray &accent1, const QByteArray &dk2)
{
    return slideTestPart(
        "a:theme",
        "<a:themeElements><a:clrScheme name=\"Test\"><a:dk1><a:sysClr val=\"windowText\" "
        "lastClr=\"000000\"/></a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
        "<a:dk2><a:srgbClr val=\"" +
            dk2 +
            "\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2><a:accent1><a:srgbClr val=\"" +
            accent1 +
            "\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2><a:accent3>"
            "<a:srgbClr val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/>"
            "</a:accent4><a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5><a:accent6>"
            "<a:srgbClr val=\"70AD47\"/></a:accent6><a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink>"
            "<a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink></a:clrScheme><a:fontScheme "
            "name=\"Test\"><a:majorFont><a:latin typeface=\"Georgia\"/></a:majorFont><a:minorFont>"
            "<a:latin typeface=\"Arial\"/></a:minorFont></a:fontScheme></a:themeElements>");
}

QByteArray SlideTestPackage::addSlide(const QByteArray &xml, const QByteArray &layout)
{
    // Counted up first, so the first slide is slide1.xml with the relationship rIdS1.
    ++slideCount;
    const QByteArray number = QByteArray::number(slideCount);
    const QByteArray name = "ppt/slides/slide" + number + ".xml";
    parts[name] = xml;
    relate("ppt/presentation.xml", "rIdS" + number, name);
    // Slide ids begin at 256, the lowest the format allows: 255 + 1 for the first slide.
    slideIds.push_back("<sldId id=\"" + QByteArray::number(255 + slideCount) + "\" r:id=\"rIdS" +
                       number + "\"/>");
    if (!layout.isEmpty())
        relate(name, "rIdL", layout);
    return name;
}

void SlideTestPackage::addMaster(const QByteArray &name, const QByteArray &xml,
                                 const QByteArray &theme)
{
    parts[name] = xml;
    // Uses the size before the push_back below, hence the + 1: the first master is rIdM1.
    const QByteArray id = "rIdM" + QByteArray::number(masterIds.size() + 1);
    relate("ppt/presentation.xml", id, name);
    masterIds.push_back("<sldMasterId id=\"" + QByteArray::number(2147483648 + masterIds.size()) +
                        "\" r:id=\"" + id + "\"/>");
    if (!theme.isEmpty()) {
        // Runs after the push_back, so the size already counts this master and the first one gets
        // theme1.xml. A master added without a theme still uses up its number.
        const QByteArray themeName =
            "ppt/theme/theme" + QByteArray::number(masterIds.size()) + ".xml";
        parts[themeName] = theme;
        relate(name, "rIdT", themeName);
    }
}

// Links the layout to its master only; the master gets no relationship back. The fixed id "rIdM"
// can repeat in every layout because ids belong to their source part.
void SlideTestPackage::addLayout(const QByteArray &name, const QByteArray &xml,
                                 const QByteArray &master)
{
    parts[name] = xml;
    relate(name, "rIdM", master);
}

// Appends, so calling it twice with one id leaves both elements in the list. All relationships
// share the type "t", and the target need not exist as a part.
void SlideTestPackage::relate(const QByteArray &source, const QByteArray &id,
                              const QByteArray &target)
{
    relationships[source] += "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" +
                             slideTestRelative(source, target) + "\"/>";
}

// Works on a copy of the parts, so the package stays unchanged and can be extended and written
// again.
QByteArray SlideTestPackage::bytes() const
{
    std::vector<std::pair<QByteArray, QByteArray>> files;
    std::map<QByteArray, QByteArray> all = parts;
    // A presentation part supplied by the test wins over the generated one. With standardMain off
    // and none supplied, the package has no presentation part at all.
    if (standardMain && !all.count("ppt/presentation.xml")) {
        QByteArray children;
        if (!masterIds.empty()) {
            children += "<sldMasterIdLst>";
            for (const QByteArray &id : masterIds)
                children += id;
            children += "</sldMasterIdLst>";
        }
        children += "<sldIdLst>";
        for (const QByteArray &id : slideIds)
            children += id;
        children += "</sldIdLst>" + presentationChildren;
        all["ppt/presentation.xml"] = slideTestPart("presentation", children);
    }
    // The map is sorted by name, so the order of the files does not depend on the order in which
    // parts were added.
    for (const auto &[name, text] : all)
        files.emplace_back(name, text);
    const QByteArray header =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto &[source, elements] : relationships) {
        const QByteArray folder = slideTestFolder(source);
        // The .rels name comes from the source: "ppt/slides/slide1.xml" gives
        // "ppt/slides/_rels/slide1.xml.rels", and an empty source gives "_rels/.rels".
        files.emplace_back(folder + "_rels/" + source.mid(folder.size()) + ".rels",
                           header + elements + "</Relationships>");
    }
    // Relationships recorded under the empty source were already written as "_rels/.rels" above;
    // the default is added only without them, so the file never appears twice.
    if (!relationships.count(QByteArray()))
        files.emplace_back("_rels/.rels", header +
                                              "<Relationship Id=\"rId1\" Type=\"t\" "
                                              "Target=\"ppt/presentation.xml\"/></Relationships>");
    if (!stored)
        return writeZip(files);
    ZipTestArchive archive;
    for (const auto &[name, data] : files) {
        ZipTestEntry entry;
        entry.name = name;
        entry.data = data;
        entry.deflate = false;
        archive.entries.push_back(entry);
    }
    return writeZip(archive);
}

// A deck whose parts reach most of the reader's branches.
SlideTestPackage slideMutationBase()
{
    const QByteArray master = "ppt/slideMasters/slideMaster1.xml";
    const QByteArray layout = "ppt/slideLayouts/slideLayout1.xml";
    SlideTestPackage deck;
    // The slide size is 720 x 540 points (9144000 / 12700 and 6858000 / 12700).
    deck.presentationChildren =
        "<sldSz cx=\"9144000\" cy=\"6858000\"/><defaultTextStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/>"
        "</a:lvl1pPr></defaultTextStyle>";
    // The master's title and body placeholders carry the positions; those on the layout and the
    // slides have none.
    deck.addMaster(
        master,
        slideTestSlide(slideTestBox(0, 0, 960, 10) +
                           slideTestPlaceholder("title", {}, slideTestXfrm(40, 30, 880, 70)) +
                           slideTestPlaceholder("body", "1", slideTestXfrm(40, 120, 880, 360)),
                       {}, "<bg><bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></bgRef></bg>",
                       "<clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\"/><txStyles>"
                       "<titleStyle><a:lvl1pPr><a:defRPr sz=\"3600\"/></a:lvl1pPr></titleStyle>"
                       "<bodyStyle><a:lvl1pPr><a:buChar char=\"-\"/></a:lvl1pPr></bodyStyle>"
                       "</txStyles>",
                       "sldMaster"),
        slideTestTheme());
    deck.addLayout(layout,
                   slideTestSlide(slideTestPlaceholder("title", {}, {}, slideTestText({"Sample"})) +
                                      "<grpSp><grpSpPr>" + slideTestXfrm(0, 0, 10, 10) +
                                      "</grpSpPr>" + slideTestBox(1, 1, 2, 2) + "</grpSp>",
                                  {}, {}, "<clrMapOvr><a:masterClrMapping/></clrMapOvr>",
                                  "sldLayout"),
                   master);
    // The group's child space is twice its own size (254000 against 127000), so its 5-point box
    // comes out at 2.5 points, and rot 5400000 is a quarter turn in 60000ths of a degree.
    const QByteArray shapes =
        slideTestPlaceholder("title", {}, {}, slideTestText({"Title"})) +
        slideTestPlaceholder({}, "1", {},
                             "<txBody><a:bodyPr/><a:p><a:pPr lvl=\"1\"/><a:r><a:rPr b=\"1\"/>"
                             "<a:t>Point</a:t></a:r><a:br/><a:fld><a:t>3</a:t></a:fld></a:p>"
                             "</txBody>") +
        "<grpSp><grpSpPr><a:xfrm rot=\"5400000\" flipH=\"1\"><a:off x=\"0\" y=\"0\"/>"
        "<a:ext cx=\"127000\" cy=\"127000\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"254000\" "
        "cy=\"254000\"/></a:xfrm></grpSpPr>" +
        slideTestBox(1, 1, 5, 5, {},
                     "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" "
                     "fmla=\"val 20000\"/></a:avLst></a:prstGeom><a:ln w=\"12700\">"
                     "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln>") +
        "</grpSp><cxnSp><spPr>" + slideTestXfrm(0, 0, 9, 9) +
        "</spPr><style><a:lnRef idx=\"2\"><a:schemeClr val=\"accent1\"/></a:lnRef></style></cxnSp>"
        "<pic><nvPicPr><cNvPr id=\"7\" name=\"p\" descr=\"d\"/><cNvPicPr/><nvPr/></nvPicPr>"
        "<blipFill><a:blip r:embed=\"rIdP\"/><a:srcRect l=\"10%\"/></blipFill><spPr>" +
        slideTestXfrm(1, 1, 1, 1) +
        "</spPr></pic><graphicFrame><nvGraphicFramePr><cNvPr id=\"8\" name=\"t\"/>"
        "<cNvGraphicFramePr/><nvPr/></nvGraphicFramePr>" +
        slideTestXfrm(0, 0, 100, 40) +
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
        "<a:tbl><a:tblGrid><a:gridCol w=\"635000\"/><a:gridCol w=\"635000\"/></a:tblGrid><a:tr "
        "h=\"254000\"><a:tc gridSpan=\"2\"><a:txBody><a:bodyPr/><a:p><a:r><a:t>c</a:t></a:r></a:p>"
        "</a:txBody><a:tcPr marL=\"0\"><a:solidFill><a:srgbClr val=\"EEEEEE\"/></a:solidFill>"
        "</a:tcPr></a:tc><a:tc hMerge=\"1\"/></a:tr></a:tbl></a:graphicData></a:graphic>"
        "</graphicFrame><mc:AlternateContent><mc:Choice Requires=\"x\"><sp/></mc:Choice>"
        "<mc:Fallback>" +
        slideTestBox(3, 3, 3, 3, slideTestText({"fallback"})) +
        "</mc:Fallback></mc:AlternateContent>";
    // The part name is kept because the picture and notes are related to this slide further down.
    // Its background and its pic both use rIdP, so one relationship serves the two.
    const QByteArray slide = deck.addSlide(
        slideTestSlide(shapes, "show=\"1\"",
                       "<bg><bgPr><a:blipFill><a:blip r:embed=\"rIdP\"/></a:blipFill></bgPr></bg>"),
        layout);
    deck.addSlide(slideTestSlide(slideTestBox(0, 0, 5, 5, slideTestText({"second"}))), layout);
    deck.parts["ppt/media/image1.png"] = slideTestPng(20, 10);
    deck.relate(slide, "rIdP", "ppt/media/image1.png");
    deck.parts["ppt/notesSlides/notesSlide1.xml"] = slideTestSlide(
        slideTestPlaceholder("body", "1", {}, slideTestText({"note one", "note two"})), {}, {}, {},
        "notes");
    deck.relate(slide, "rIdN", "ppt/notesSlides/notesSlide1.xml");
    return deck;
}

namespace {

QByteArray slideMutated(QByteArray text, std::mt19937_64 &rng)
{
    return mutatedXml(std::move(text), rng, "<>/=\"'&;:#x_ 0-9", 40);
}

} // namespace

// Rounds 4, 9, 14 and so on damage a relationship list, the others a part, which may be the PNG.
// Rounds 8, 17, 26 and so on damage the zip bytes as well; round 44 does both. The generator is
// shared and moves on with each call, so repeating one round needs the generator in the same
// state. The base must have at least one part and one relationship list, since the index is taken
// modulo their number.
QByteArray slideMutatedDeck(const SlideTestPackage &base, int round, std::mt19937_64 &rng)
{
    SlideTestPackage package = base;
    if (round % 5 == 4) {
        auto relationships = package.relationships.begin();
        std::advance(relationships, std::ptrdiff_t(rng() % package.relationships.size()));
        relationships->second = slideMutated(relationships->second, rng);
    } else {
        auto part = package.parts.begin();
        std::advance(part, std::ptrdiff_t(rng() % package.parts.size()));
        part->second = slideMutated(part->second, rng);
    }
    // Zipped after the damage, so the broken XML still arrives in a well-formed archive and gets
    // as far as the XML reading. The generated presentation part is not among the parts picked
    // from above.
    QByteArray bytes = package.bytes();
    if (round % 9 == 8)
        bytes = slideMutated(bytes, rng);
    return bytes;
}

} // namespace orvo::test
