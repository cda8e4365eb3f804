/*
 * Picks an icon name for a file by looking up its type word in a fixed table of rules, with a
 * general document icon for the rest.
 */
#include "ui/chat/chat_attachment_icon.h"

#include "models/chat/chat_message_labels.h"

#include <QStringList>

#include <array>

namespace orvo {
namespace {

struct ChatAttachmentIconRule {
    QStringList typeWords;
    QString icon;
};

const std::array<ChatAttachmentIconRule, 6> &chatAttachmentIconRules()
{
    // Built once, on the first call, and shared afterwards. Another rule needs the array size
    // raised in the return type and here.
    static const std::array<ChatAttachmentIconRule, 6> rules{{
        {{QStringLiteral("PDF")}, QStringLiteral("picture_as_pdf")},
        {{QStringLiteral("CSV"), QStringLiteral("TSV"), QStringLiteral("XLS"),
          QStringLiteral("XLSX"), QStringLiteral("XLSM"), QStringLiteral("XLSB")},
         QStringLiteral("table_chart")},
        {{QStringLiteral("DOC"), QStringLiteral("DOCX"), QStringLiteral("ODT")},
         QStringLiteral("article")},
        {{QStringLiteral("PPT"), QStringLiteral("PPTX"), QStringLiteral("ODP")},
         QStringLiteral("slideshow")},
        {{QStringLiteral("PNG"), QStringLiteral("JPG"), QStringLiteral("JPEG"),
          QStringLiteral("GIF"), QStringLiteral("WEBP")},
         QStringLiteral("image")},
        {{QStringLiteral("ZIP"), QStringLiteral("GZ"), QStringLiteral("TAR"), QStringLiteral("7Z")},
         QStringLiteral("folder_zip")},
    }};
    return rules;
}

} // namespace

QString chatAttachmentIcon(const QString &filename)
{
    const QString type = chatAttachmentType(filename);
    for (const ChatAttachmentIconRule &rule : chatAttachmentIconRules()) {
        // The comparison is case-sensitive, so the words in the table must be spelled as
        // chatAttachmentType() returns them. No word stands in two rules, so their order does not
        // affect the result.
        if (rule.typeWords.contains(type))
            return rule.icon;
    }
    return QStringLiteral("description");
}

} // namespace orvo
