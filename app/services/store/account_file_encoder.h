#pragma once

#include "models/chat_records.h"

#include <QByteArray>

#include <vector>

namespace orvo {

struct OrvoData;

// Writes the text of "orvo.json" byte for byte as OrvoData::encode() would, but reuses the text
// that the previous call wrote for every conversation and message object it wrote then. Records
// are immutable and shared, so an object written before still has the same text: a change of one
// message of a large account copies the other conversations whole, and the untouched runs of
// messages of its own conversation, instead of encoding every message again.
//
// The memory of the text before the previous one is written over once nothing else holds it, so
// that a change of a large account writes into pages the process already has rather than into
// tens of megabytes of new memory (on a virtual machine every new page is a slow fault).
class AccountFileEncoder {
public:
    // `sizeHint`: the size the text probably has (that of the file it replaces), for the first
    // call; later calls size the text after the previous one.
    QByteArray encode(const OrvoData &data, qsizetype sizeHint = 0);
    // Whether the encoder keeps `text` (the text before its last one) to write the next one over:
    // another holder dropping it then frees nothing. Not to be called while encode() runs.
    bool keepsForReuse(const QByteArray &text) const;

    // Where each object of the previous text went; used by the encoding only.
    struct WrittenMessage {
        ChatMessagePtr message; // keeps the object alive, so its address is never reused
        qsizetype offset = 0;   // from the start of its conversation's text
        qsizetype size = 0;
    };
    struct WrittenConversation {
        ConversationPtr conversation;
        qsizetype offset = 0;
        qsizetype size = 0;
        std::vector<WrittenMessage> messages; // in order
    };

private:
    QByteArray m_previous;
    // The text before m_previous, written over by the next call once no one else holds it.
    QByteArray m_spare;
    std::vector<WrittenConversation> m_written;
};

} // namespace orvo
