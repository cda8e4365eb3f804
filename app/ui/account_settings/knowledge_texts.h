#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "services/control_plane/knowledge/knowledge.h"

#include <QList>
#include <QString>

#include <optional>

// The sentences a knowledge source's card is made of.
namespace orvo::knowledge_texts {

QString friendlyStatus(const std::optional<QString> &status);
QString friendlySourceError(const QString &errorCode);
// Month/day/year in local time with two-digit month and day; "—" without an instant.
QString date(const std::optional<Instant> &instant);
// "File" or "Folder", " · " and where the source lives.
QString kindAndLocation(const KnowledgeSourceReference &source, const QList<BotPtr> &runningBots);
// The path (or what stands for it), the status and the counts.
QString details(const KnowledgeSourceReference &source);
QString counts(const KnowledgeSourceReference &source);

} // namespace orvo::knowledge_texts
