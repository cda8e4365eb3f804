#pragma once

#include "models/chat_records.h"

#include <QByteArray>
#include <QByteArrayView>

// Writes the text of "orvo.json" straight into one buffer, without building a JSON document
// first: the same bytes as the records' toJson() dumped with two-space indentation, at a fraction
// of the cost, since a large account holds hundreds of thousands of small objects.
//     QByteArray text = account_file::write(data);
namespace orvo {

struct OrvoData;

namespace account_file {

// The whole document. Room for the records is estimated from their number up front, so that a
// large account is not copied on every doubling of the buffer.
QByteArray write(const OrvoData &data);

// Text of an earlier document that the writer puts in again in place of the records it was
// written for. Records are immutable and shared, so an object written before still has the same
// text; a caller that kept where each one went lets a change of one message cost copies of whole
// conversations and runs of messages instead of writing every message again.
//
// The writer asks for a conversation's text before writing it, and, for a conversation it writes,
// for the text of the messages from each one on; after putting either, it tells where the bytes
// went in the new text.
class KeptText {
public:
    // Text that stands for `count` consecutive messages, with the separators between them.
    struct Messages {
        QByteArrayView text;
        qsizetype count = 0; // 0: none kept, the writer writes the message
    };

    virtual ~KeptText() = default;

    // The conversation's whole object, brace to brace; empty when the writer must write it.
    virtual QByteArrayView conversation(const ConversationPtr &conversation) = 0;
    // Kept text of the messages from `from` on, none past `end`.
    virtual Messages messages(ChatMessageList::const_iterator from,
                              ChatMessageList::const_iterator end) = 0;
    // The `count` messages from `from` were put at `offset` of the new text, `size` bytes in all.
    virtual void putMessages(ChatMessageList::const_iterator from, qsizetype count,
                             qsizetype offset, qsizetype size) = 0;
    // The conversation (kept or written) was put at `offset` of the new text.
    virtual void putConversation(const ConversationPtr &conversation, qsizetype offset,
                                 qsizetype size) = 0;
};

// The whole document, with `kept` asked for text to put in again, written into `buffer` (its
// bytes are replaced, its memory reused) with room for `capacity` bytes reserved. `buffer` must
// not share its memory with the text that `kept` hands out.
QByteArray write(const OrvoData &data, KeptText &kept, QByteArray buffer, qsizetype capacity);

} // namespace account_file
} // namespace orvo
