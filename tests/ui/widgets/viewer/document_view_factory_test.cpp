/*
 * Checks which view a file name leads to, and what the view for unsupported types offers. The
 * makers that build the views sit in one shared, replaceable set, so the first test swaps in fakes
 * that carry a tag and reads the tag back from the view the factory returns. Images and
 * unsupported types have no fake and are recognised by their real classes. The shared set has to
 * be put back afterwards, or later tests in the same process would get the fakes.
 */
#include "ui/widgets/viewer/document_view_factory.h"

#include "ui/widgets/viewer/image_view.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class FactoryTestView : public ViewerView {
public:
    // In the initializer, the name inside the parentheses is the parameter and the one outside is
    // the member, so the argument is moved into the field.
    explicit FactoryTestView(QString kind) : kind(std::move(kind)) {}
    QWidget *buildBody(QWidget *parent, ViewerHost &) override { return new QWidget(parent); }
    QString kind;
};

class FactoryTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

// The lambda keeps only the pointer, not the text, so the argument must outlive the maker. The
// callers pass string literals, which last for the whole program.
DocumentViewMaker factoryTestMaker(const char *kind)
{
    return [kind](const ViewerDocument &) {
        return std::make_unique<FactoryTestView>(QString::fromLatin1(kind));
    };
}

// Turns the created view into a word that can be compared. A null view fails all three casts and
// comes out as "other", which no case expects.
QString factoryTestKind(const QString &name)
{
    const std::unique_ptr<ViewerView> view =
        createDocumentView(ViewerDocument{name, QByteArray("bytes"), nullptr, std::nullopt});
    if (auto *test = dynamic_cast<FactoryTestView *>(view.get()))
        return test->kind;
    if (dynamic_cast<ImageView *>(view.get()))
        return QStringLiteral("image");
    if (dynamic_cast<UnsupportedView *>(view.get()))
        return QStringLiteral("unsupported");
    return QStringLiteral("other");
}

TEST(DocumentViewFactoryTest, TheExtensionChoosesTheView)
{
    // A copy, put back at the end. The checks in between are EXPECT and not ASSERT, so a failed
    // one does not skip the restore.
    const DocumentViewMakers saved = documentViewMakers();
    // The fakes are matched to the makers by position, so this order must follow the order of the
    // fields.
    documentViewMakers() = DocumentViewMakers{
        factoryTestMaker("pdf"),    factoryTestMaker("workbook"), factoryTestMaker("word"),
        factoryTestMaker("slides"), factoryTestMaker("markdown"), factoryTestMaker("code")};
    struct Case {
        const char *name;
        const char *kind;
    };
    // The edge cases are upper-case extensions, a name that is only an extension (".md"), an empty
    // extension ("notes."), and none at all ("Makefile", "pdf"). The last three fall to the code
    // view, as does "archive.tar.gz".
    const Case cases[] = {
        {"Report.PDF", "pdf"},
        {"photo.JPG", "image"},
        {"a.heic", "image"},
        {"pic.webp", "image"},
        {"budget.xlsx", "workbook"},
        {"data.tsv", "workbook"},
        {"budget.xls", "unsupported"},
        {"b.xlsb", "unsupported"},
        {"letter.docx", "word"},
        {"t.dotm", "word"},
        {"old.doc", "unsupported"},
        {"deck.pptx", "slides"},
        {"show.ppsx", "slides"},
        {"deck.ppt", "unsupported"},
        {".md", "markdown"},
        {"README.markdown", "markdown"},
        {"archive.tar.gz", "code"},
        {"Makefile", "code"},
        {"notes.", "code"},
        {"main.cpp", "code"},
        {"pdf", "code"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(factoryTestKind(QString::fromLatin1(c.name)), QString::fromLatin1(c.kind))
            << c.name;

    // Until their makers exist, those types show the message.
    documentViewMakers() = {};
    for (const char *name :
         {"Report.pdf", "notes.md", "main.cpp", "letter.docx", "a.csv", "s.pptx"})
        EXPECT_EQ(factoryTestKind(QString::fromLatin1(name)), QStringLiteral("unsupported"))
            << name;
    documentViewMakers() = saved;
}

TEST(DocumentViewFactoryTest, TheUnsupportedViewOffersTheDefaultApp)
{
    UnsupportedView view(ViewerDocument{QStringLiteral("budget.xls"), "x", nullptr, std::nullopt});
    FactoryTestHost host;
    QWidget page;
    QWidget *body = view.buildBody(&page, host);
    EXPECT_EQ(body->findChild<QLabel *>(QStringLiteral("viewer-message-text"))->text(),
              QStringLiteral("No preview for this file type."));
    auto *open = body->findChild<QPushButton *>(QStringLiteral("viewer-message-open"));
    EXPECT_EQ(open->text(), QStringLiteral("Open in default app"));
    // The click reaches the host synchronously, so the count can be read on the next line.
    open->click();
    EXPECT_EQ(host.opens, 1);
    EXPECT_FALSE(view.supportsFind());
    EXPECT_FALSE(view.supportsZoom());
    EXPECT_FALSE(view.paperFormat());
    EXPECT_TRUE(view.sidebarTabs().isEmpty());
    EXPECT_FALSE(view.pageCount());
}

} // namespace
} // namespace orvo
