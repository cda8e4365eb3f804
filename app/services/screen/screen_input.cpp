/*
 * Turns the viewer's input into compact JSON messages and maps the remote pointer's shape names to
 * local cursors. Batches of events and single moves draw on one pointer count held by the encoder,
 * so the numbers they carry follow the order of the calls; batches have a second count of their
 * own. Pings, barriers and the cursor functions leave both counts alone.
 */
#include "services/screen/screen_input.h"

#include "core/json.h"

#include <QHash>
#include <QStringList>

#include <string>

namespace orvo {
namespace {

// Counts UTF-8 bytes, not characters: "é" counts 2. An event of another type counts 0 even when it
// has a "text" member, so it never uses up a batch's text allowance.
qsizetype typedTextBytes(const Json &event)
{
    const Json &type = json::member(event, "type");
    const Json &text = json::member(event, "text");
    if (!type.is_string() || type.get_ref<const std::string &>() != "text" || !text.is_string())
        return 0;
    return static_cast<qsizetype>(text.get_ref<const std::string &>().size());
}

bool isPointerEvent(const Json &event)
{
    const Json &type = json::member(event, "type");
    return type.is_string() && type.get_ref<const std::string &>().starts_with("pointer.");
}

} // namespace

QList<QByteArray> ScreenInputEncoder::encodeEvents(const Json &events)
{
    QList<QByteArray> messages;
    if (!events.is_array() || events.empty())
        return messages;
    // The usual call fits one batch: the list is written as it is, in one go.
    qsizetype textBytes = 0;
    int pointerEvents = 0;
    for (const Json &event : events) {
        textBytes += typedTextBytes(event);
        pointerEvents += isPointerEvent(event) ? 1 : 0;
    }
    // A single event passes whatever its text size, so a 20000-byte paste becomes one message
    // here; two events of 10000 bytes each go on to the loop below.
    if (events.size() <= static_cast<std::size_t>(kMaxBatchEvents) &&
        (textBytes <= kMaxBatchTextBytes || events.size() == 1)) {
        ++m_batchSequence;
        m_pointerSequence += pointerEvents;
        messages.append(R"({"t":"in","s":)" + QByteArray::number(m_batchSequence) + R"(,"n":)" +
                        QByteArray::number(m_pointerSequence) + R"(,"e":)" +
                        json::dumpCompact(events) + "}");
        return messages;
    }
    // Each event is written once, as it is, into the batch's text: copying the events into a
    // batch object and writing that was three times the cost of the writing alone.
    std::string batch;
    std::size_t batchEvents = 0;
    qsizetype batchBytes = 0;
    // "n" is the pointer count at the moment of writing, so a batch must be flushed before the
    // first pointer event of the next one is counted.
    const auto flush = [&] {
        if (batchEvents == 0)
            return;
        ++m_batchSequence;
        QByteArray message = R"({"t":"in","s":)" + QByteArray::number(m_batchSequence) +
                             R"(,"n":)" + QByteArray::number(m_pointerSequence) + R"(,"e":[)";
        message.reserve(message.size() + qsizetype(batch.size()) + 2);
        message.append(batch.data(), qsizetype(batch.size()));
        message.append("]}");
        messages.append(std::move(message));
        batch.clear();
        batchEvents = 0;
        batchBytes = 0;
    };
    for (const Json &event : events) {
        const qsizetype bytes = typedTextBytes(event);
        // With 20 short events the 17th triggers a flush, giving messages of 16 and 4. An
        // oversized text travels alone: it flushes what came before it, and its own size then
        // forces a flush before the next event, even one without text.
        if (batchEvents >= static_cast<std::size_t>(kMaxBatchEvents) ||
            batchBytes + bytes > kMaxBatchTextBytes)
            flush();
        if (isPointerEvent(event))
            ++m_pointerSequence;
        if (batchEvents > 0)
            batch += ',';
        // As json::dumpCompact writes it.
        batch += event.dump(-1, ' ', false, Json::error_handler_t::replace);
        ++batchEvents;
        batchBytes += bytes;
    }
    flush();
    return messages;
}

// Continues the count used by batches: after a batch with "n" 7, the next move carries 8. The
// batch number stays as it was.
QByteArray ScreenInputEncoder::encodeMove(std::int64_t x, std::int64_t y)
{
    ++m_pointerSequence;
    return json::dumpCompact(Json{{"t", "mv"}, {"n", m_pointerSequence}, {"x", x}, {"y", y}});
}

QByteArray ScreenInputEncoder::ping(std::int64_t id, std::int64_t clientMillis)
{
    return json::dumpCompact(Json{{"t", "ping"}, {"id", id}, {"c", clientMillis}});
}

QByteArray ScreenInputEncoder::barrier(const QString &nonce)
{
    return json::dumpCompact(Json{{"t", "barrier"}, {"nonce", json::fromString(nonce)}});
}

bool isScreenCursorShape(const QString &shape)
{
    static const QStringList shapes{"basic",      "text",       "click",     "wait", "move",
                                    "resize_col", "resize_row", "forbidden", "none"};
    return shapes.contains(shape);
}

Qt::CursorShape screenMouseCursor(const std::optional<QString> &shape)
{
    if (!shape)
        return Qt::ArrowCursor;
    static const QHash<QString, Qt::CursorShape> cursors{
        {QStringLiteral("text"), Qt::IBeamCursor},
        {QStringLiteral("click"), Qt::PointingHandCursor},
        {QStringLiteral("wait"), Qt::WaitCursor},
        {QStringLiteral("move"), Qt::SizeAllCursor},
        {QStringLiteral("resize_col"), Qt::SplitHCursor},
        {QStringLiteral("resize_row"), Qt::SplitVCursor},
        {QStringLiteral("forbidden"), Qt::ForbiddenCursor},
        {QStringLiteral("none"), Qt::BlankCursor},
    };
    // "basic" has no entry in the table and gets its arrow from this default.
    return cursors.value(*shape, Qt::ArrowCursor);
}

} // namespace orvo
