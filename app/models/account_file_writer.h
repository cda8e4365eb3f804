#pragma once

#include "models/chat_records.h"

#include <QByteArray>

#include <functional>

// Writes the text of "orvo.json" straight into one buffer, without building a JSON document
// first: the same bytes as the records' toJson() dumped with two-space indentation, at a fraction
// of the cost, since a large account holds hundreds of thousands of small objects.
//     QByteArray text = account_file::write(data);
namespace orvo {

struct OrvoData;

namespace account_file {

// The nesting at which the writer puts each message: inside "conversations" and "messages".
inline constexpr int kMessageIndent = 8;

// Appends one message as its pretty JSON object, opening brace first, for a message nested
// `indent` spaces deep (no leading spaces, no trailing separator).
void appendMessage(QByteArray &out, const ChatMessage &message, int indent = kMessageIndent);

// Writes each message of a document at kMessageIndent; lets a caller put in text it kept.
using MessageWriter = std::function<void(QByteArray &out, const ChatMessagePtr &message)>;

// The whole document; `writeMessage`, when given, writes every message in place of
// appendMessage. `capacity` is reserved up front.
QByteArray write(const OrvoData &data, const MessageWriter &writeMessage = {},
                 qsizetype capacity = 0);

} // namespace account_file
} // namespace orvo
