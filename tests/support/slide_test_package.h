#pragma once

#include <QByteArray>

#include <map>
#include <random>
#include <vector>

// Hand-made presentation packages for the presentation reader's tests: every part is XML text
// in the test, so each test shows what it reads. Parts are written with the p, a and r prefixes
// declared and p as the default namespace, so shapes can be written without prefixes; only the
// relationship attributes need theirs (r:id, r:embed).
//
//   SlideTestPackage deck;
//   deck.addSlide(slideTestSlide(slideTestBox(0, 0, 100, 50, "<txBody><a:p/></txBody>")));
//   const Presentation presentation = parsePptx(deck.bytes());
namespace orvo::test {

// The namespace declarations every test part carries.
extern const QByteArray kSlideTestNamespaces;

// A part whose root is `root` with these attributes around `children`.
QByteArray slideTestPart(const QByteArray &root, const QByteArray &children,
                         const QByteArray &attributes = {});
// A slide (or layout, master, notes page: `root`) whose shape tree holds `shapes`; `cSld` holds
// more children before the tree (a background), `after` follows the `cSld` (clrMapOvr, txStyles).
QByteArray slideTestSlide(const QByteArray &shapes, const QByteArray &attributes = {},
                          const QByteArray &cSld = {}, const QByteArray &after = {},
                          const QByteArray &root = "sld");
// An `xfrm` at this place and size, in points.
QByteArray slideTestXfrm(double x, double y, double width, double height,
                         const QByteArray &attributes = {});
// An `sp` with its own position and `inner` after its `spPr` (text, style); `spPr` extra children
// go in `properties`.
QByteArray slideTestBox(double x, double y, double width, double height,
                        const QByteArray &inner = {}, const QByteArray &properties = {});
// A text body of one paragraph per text.
QByteArray slideTestText(const std::vector<QByteArray> &paragraphs);
// A placeholder `sp` of this type and index (either may be empty) with `inner` after its `spPr`.
QByteArray slideTestPlaceholder(const QByteArray &type, const QByteArray &index,
                                const QByteArray &spPr = {}, const QByteArray &inner = {});
// The smallest PNG header of that size (enough for the reader, which never decodes it).
QByteArray slideTestPng(int width, int height, qsizetype padTo = 0);

struct SlideTestPackage {
    std::map<QByteArray, QByteArray> parts;
    // Relationship elements per source part; written as its .rels part.
    std::map<QByteArray, QByteArray> relationships;
    // Children of ppt/presentation.xml after the slide list (sldSz, defaultTextStyle).
    QByteArray presentationChildren;
    // Replaces the whole slide list (its entries are still related).
    std::vector<QByteArray> slideIds;
    std::vector<QByteArray> masterIds;
    bool stored = false;
    // Writes ppt/presentation.xml from the lists unless `parts` holds one.
    bool standardMain = true;

    // Adds ppt/slides/slideN.xml, listed and related as rIdSN, with its layout when given (a
    // part name such as "ppt/slideLayouts/slideLayout1.xml"); returns its part name.
    QByteArray addSlide(const QByteArray &xml, const QByteArray &layout = {});
    // Adds a master (listed in the presentation) with its theme when given.
    void addMaster(const QByteArray &name, const QByteArray &xml, const QByteArray &theme = {});
    void addLayout(const QByteArray &name, const QByteArray &xml, const QByteArray &master);
    // Relates `target` (a part name) to `source` as `id`; the target is written relative to the
    // source's folder.
    void relate(const QByteArray &source, const QByteArray &id, const QByteArray &target);
    QByteArray bytes() const;

    int slideCount = 0;
};

// A theme part with these two colours in the accent1 and dk2 slots and the default elsewhere.
QByteArray slideTestTheme(const QByteArray &accent1 = "4472C4", const QByteArray &dk2 = "44546A");

// The mutation tests' deck: two slides over a master, a layout and a theme, with a picture,
// notes, a table, groups and alternate content, so that damage reaches most of the reader.
SlideTestPackage slideMutationBase();
// The bytes of `base` with one part or relationship list damaged, and every ninth round the
// whole package too; the same for the same round and random sequence.
QByteArray slideMutatedDeck(const SlideTestPackage &base, int round, std::mt19937_64 &rng);

} // namespace orvo::test
