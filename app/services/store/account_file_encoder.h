#pragma once

#include "models/chat_records.h"

#include <QByteArray>
#include <QHash>

namespace orvo {

struct OrvoData;

// Writes the text of "orvo.json" byte for byte as OrvoData::encode() would, but reuses the text of
// every message that the previous call already wrote. Messages are immutable and shared, so a
// message object that was written before still has the same text; one message change of a large
// account then costs a copy of the old text instead of encoding every message again.
class AccountFileEncoder {
public:
    QByteArray encode(const OrvoData &data);

private:
    struct Written {
        ChatMessagePtr message; // keeps the key's object alive, so the address is never reused
        qsizetype offset = 0;
        qsizetype length = 0;
    };

    QByteArray m_previous;
    QHash<const ChatMessage *, Written> m_written;
};

} // namespace orvo
