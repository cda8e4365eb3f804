#pragma once

#include <QString>

// The Material icon that stands for an attachment's kind in chat rows, chosen by the type word of
// its file name (chatAttachmentType).
//   design::icon(chatAttachmentIcon(ref.filename), grey, 32)
namespace orvo {

QString chatAttachmentIcon(const QString &filename);

} // namespace orvo
