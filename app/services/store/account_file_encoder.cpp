#include "services/store/account_file_encoder.h"

#include "models/account_file_writer.h"
#include "models/orvo_data.h"

namespace orvo {

QByteArray AccountFileEncoder::encode(const OrvoData &data)
{
    QHash<const ChatMessage *, Written> written;
    written.reserve(m_written.size() + 16);
    const account_file::MessageWriter writeMessage =
        [this, &written](QByteArray &out, const ChatMessagePtr &message) {
            const qsizetype offset = out.size();
            const auto before = m_written.constFind(message.get());
            if (before != m_written.constEnd())
                out.append(m_previous.constData() + before->offset, before->length);
            else
                account_file::appendMessage(out, *message);
            written.insert(message.get(), Written{message, offset, out.size() - offset});
        };
    QByteArray out =
        account_file::write(data, writeMessage, m_previous.size() + m_previous.size() / 8 + 4096);
    m_previous = out;
    m_written = std::move(written);
    return out;
}

} // namespace orvo
