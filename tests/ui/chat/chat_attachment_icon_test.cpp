/*
 * Runs chatAttachmentIcon over a table of file names and looks up each icon it answers in the icon
 * font, so a name the font does not have fails here too.
 */
#include "ui/chat/chat_attachment_icon.h"
#include "ui/design/icons.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ChatAttachmentIcon, ChosenByTheTypeWordAndPresentInTheIconFont)
{
    struct Case {
        QString filename;
        QString icon;
    };
    // The last extension decides, so report.final.pdf goes by pdf and not by final. Case does not
    // matter, as XLSB and Jpeg show. A name without an extension gets the plain description icon,
    // and so does .pdf, whose one dot is its first character.
    const Case cases[] = {
        {QStringLiteral("report.final.pdf"), QStringLiteral("picture_as_pdf")},
        {QStringLiteral("data.csv"), QStringLiteral("table_chart")},
        {QStringLiteral("book.XLSB"), QStringLiteral("table_chart")},
        {QStringLiteral("letter.odt"), QStringLiteral("article")},
        {QStringLiteral("deck.pptx"), QStringLiteral("slideshow")},
        {QStringLiteral("photo.Jpeg"), QStringLiteral("image")},
        {QStringLiteral("photo.webp"), QStringLiteral("image")},
        {QStringLiteral("bundle.tar.gz"), QStringLiteral("folder_zip")},
        {QStringLiteral("backup.7z"), QStringLiteral("folder_zip")},
        {QStringLiteral("notes.txt"), QStringLiteral("description")},
        {QStringLiteral("README"), QStringLiteral("description")},
        {QStringLiteral(".pdf"), QStringLiteral("description")},
    };
    for (const auto &c : cases) {
        const QString icon = chatAttachmentIcon(c.filename);
        EXPECT_EQ(icon, c.icon) << c.filename.toStdString();
        EXPECT_TRUE(design::iconCodepoint(icon).has_value()) << icon.toStdString();
    }
}

} // namespace
} // namespace orvo
