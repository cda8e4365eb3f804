#include "support/screen/loopback_screen_computer.h"

#include "core/json.h"

#include <QDateTime>
#include <QPainter>

#include <chrono>

namespace orvo::test {

namespace {

std::int64_t wallMillis() { return QDateTime::currentMSecsSinceEpoch(); }

QByteArray compactJson(const Json &value) { return QByteArray::fromStdString(value.dump()); }

// The connection address of a candidate line (its fifth field).
QString candidateAddress(const QString &candidate)
{
    return candidate.split(QLatin1Char(' ')).value(4);
}

} // namespace

LoopbackScreenComputer::LoopbackScreenComputer(ScreenSignalingStandIn &signaling, Options options)
    : m_signaling(signaling), m_options(std::move(options))
{
    // The computer answers for itself: the stand-in only opens the session.
    m_signaling.offerAfterSession = false;
    m_signaling.answerReconnect = false;
    connect(&m_signaling, &ScreenSignalingStandIn::frameReceived, this,
            &LoopbackScreenComputer::onFrame);
    if (m_options.drawnDesktop) {
        // 30 frames a second give 33 ms; the lower bound of 1 keeps a rate of zero from dividing
        // by zero.
        m_drawTimer.setInterval(1000 / std::max(1, m_options.framesPerSecond));
        connect(&m_drawTimer, &QTimer::timeout, this, &LoopbackScreenComputer::drawDesktop);
    }
}

LoopbackScreenComputer::~LoopbackScreenComputer() = default;

void LoopbackScreenComputer::onFrame(const QByteArray &frame)
{
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // is ignored.
    const Json message = Json::parse(frame.toStdString(), nullptr, false);
    if (!message.is_object())
        return;
    const std::string kind = message.value("t", std::string());
    if (kind == "hello") {
        offer();
    } else if (kind == "reconnect") {
        if (!m_vanished)
            offer();
    } else if (kind == "answer" && m_peer) {
        auto answered = m_peer->setAnswer(QString::fromStdString(message.value("sdp", "")));
        Q_UNUSED(answered);
    } else if (kind == "candidate" && m_peer) {
        const QString candidate = QString::fromStdString(message.value("candidate", ""));
        // Nothing of a test may leave this machine.
        if (candidateAddress(candidate) != QLatin1String("127.0.0.1"))
            return;
        m_peer->addRemoteCandidate(message.value("mline", 0), candidate);
    }
}

void LoopbackScreenComputer::offer()
{
    // Destroying the old peer first ends its signals and clears the guard of a sendOffer still
    // waiting on it.
    m_peer.reset();
    ScreenSendOptions options;
    options.encoder = m_options.encoder;
    options.size = m_options.size;
    options.framesPerSecond = m_options.framesPerSecond;
    options.pushedFrames = m_options.drawnDesktop;
    m_peer = ScreenSendPeer::create(options);
    // Without a peer nothing is offered and the epoch stays as it was.
    if (!m_peer)
        return;
    ++m_epoch;
    m_offerSent = false;
    // Candidates held for the previous peer do not belong to the new offer.
    m_heldCandidates.clear();
    connect(m_peer.get(), &ScreenSendPeer::localCandidate, this,
            &LoopbackScreenComputer::onLocalCandidate);
    connect(m_peer.get(), &ScreenSendPeer::controlMessage, this,
            &LoopbackScreenComputer::onControl);
    connect(m_peer.get(), &ScreenSendPeer::pointerMessage, this,
            &LoopbackScreenComputer::onPointer);
    // The viewer is greeted before controlOpened is emitted, so whatever a listener sends comes
    // after these three messages.
    connect(m_peer.get(), &ScreenSendPeer::controlOpened, this, [this] {
        sendControl(compactJson(Json{{"t", "hello"},
                                     {"encoder", m_options.encoder.toStdString()},
                                     {"w", m_options.size.width()},
                                     {"h", m_options.size.height()}}));
        sendControl(R"({"t":"status","control":true})");
        sendControl(R"({"t":"cursor","shape":"default"})");
        emit controlOpened();
    });
    if (m_options.drawnDesktop) {
        // Gives the new peer a picture at once instead of after the first timer interval.
        drawDesktop();
        m_drawTimer.start();
    }
    sendOffer(this, m_epoch);
}

// Static, with a QPointer to the computer, because either the computer or its peer may be
// destroyed while the SDP is being made; after the wait nothing may be touched before both are
// checked.
QCoro::Task<> LoopbackScreenComputer::sendOffer(QPointer<LoopbackScreenComputer> self,
                                                std::int64_t epoch)
{
    ScreenSendPeer *peer = self->m_peer.get();
    QPointer<ScreenSendPeer> guard(peer);
    auto creating = peer->createOffer();
    const QString sdp = co_await creating;
    // The epoch check drops an offer that a newer one has overtaken: if epoch 2 began while epoch
    // 1 was waiting, the first returns here.
    if (!self || !guard || self->m_epoch != epoch || sdp.isEmpty())
        co_return;
    ++self->m_offers;
    self->m_signaling.sendOffer(epoch, sdp.toUtf8());
    self->m_offerSent = true;
    // The held candidates follow their offer, since a viewer cannot use them before it. The
    // exchange empties the list, and later candidates go out directly.
    for (const auto &[mline, candidate] : std::exchange(self->m_heldCandidates, {}))
        self->m_signaling.sendCandidate(epoch, candidate.toUtf8(), mline);
}

// Gathering may yield candidates before the SDP has been sent; those wait in m_heldCandidates
// until sendOffer passes them on.
void LoopbackScreenComputer::onLocalCandidate(int mline, const QString &candidate)
{
    if (!m_offerSent) {
        m_heldCandidates.append({mline, candidate});
        return;
    }
    m_signaling.sendCandidate(m_epoch, candidate.toUtf8(), mline);
}

bool LoopbackScreenComputer::sendControl(const QByteArray &text)
{
    return m_peer && m_peer->sendControl(text);
}

void LoopbackScreenComputer::onControl(const QByteArray &text)
{
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object())
        return;
    const std::string kind = message.value("t", std::string());
    if (kind == "ping") {
        // Returns the viewer's "c" unchanged, or null when it is absent, beside this side's clock.
        sendControl(compactJson(Json{{"t", "pong"}, {"c", message.value("c", Json())},
                                     {"s", wallMillis()}}));
    } else if (kind == "barrier") {
        if (barrierReply == BarrierReply::silent)
            return;
        // After three "in" messages the ack is "applied:3"; BarrierReply::empty sends the nonce
        // with an empty ack.
        sendControl(compactJson(
            Json{{"t", "barrier_ack"},
                 {"nonce", message.value("nonce", std::string())},
                 {"ack", barrierReply == BarrierReply::empty ? std::string()
                                                             : "applied:" + std::to_string(
                                                                                m_inputs.size())}}));
    } else if (kind == "in") {
        // Recorded before its events are looked at, so a message without usable events still
        // counts in the barrier's number.
        m_inputs.append(text);
        // The key is checked first because reading a missing one from a const object is undefined.
        // The reference keeps the temporary value alive through the loop.
        const Json &events = message.contains("e") ? message["e"] : Json();
        if (!events.is_array())
            return;
        for (const Json &event : events) {
            if (event.is_object() && event.value("type", std::string()) == "text")
                m_typed += QString::fromStdString(event.value("text", std::string()));
        }
    }
}

// Records each message as it came, even one that does not parse; the pointer moves for "mv" alone,
// with a missing coordinate taken as 0.
void LoopbackScreenComputer::onPointer(const QByteArray &text)
{
    m_moves.append(text);
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    if (message.is_object() && message.value("t", std::string()) == "mv")
        m_pointer = QPoint(message.value("x", 0), message.value("y", 0));
}

void LoopbackScreenComputer::setSize(QSize size)
{
    // Kept in the options too, so that the next drawDesktop sees the mismatch and redraws, and a
    // later offer starts at this size.
    m_options.size = size;
    if (m_peer)
        m_peer->setSize(size);
}

void LoopbackScreenComputer::dropIce()
{
    // Stops the drawing until the next offer starts the timer again; typed text, pointer and
    // records stay.
    m_drawTimer.stop();
    m_peer.reset();
}

void LoopbackScreenComputer::vanish()
{
    m_vanished = true;
    dropIce();
}

void LoopbackScreenComputer::closeControl()
{
    if (m_peer)
        m_peer->closeControl();
}

void LoopbackScreenComputer::drawDesktop()
{
    // A real computer is not drawn in the viewer's process; this one shares the process of the
    // tests and the demo, so an unchanged desktop is sent again as it is instead of drawn anew.
    const QString clock = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // The clock changes once a second, so at 30 frames a second with no input about 29 of 30 ticks
    // resend the kept picture.
    if (!m_picture.isNull() && m_picture.size() == m_options.size && clock == m_drawnClock &&
        m_typed == m_drawnTyped && m_pointer == m_drawnPointer) {
        if (m_peer)
            m_peer->pushFrame(m_picture);
        return;
    }
    m_drawnClock = clock;
    m_drawnTyped = m_typed;
    m_drawnPointer = m_pointer;
    QImage picture(m_options.size, QImage::Format_RGB32);
    picture.fill(QColor(0x2d, 0x5a, 0x88));
    QPainter painter(&picture);
    // At 640 by 480 the margins are 80 and 60, which leaves a window of 480 by 360.
    const QRect window = picture.rect().adjusted(picture.width() / 8, picture.height() / 8,
                                                 -picture.width() / 8, -picture.height() / 8);
    painter.fillRect(window, QColor(0xf4, 0xf4, 0xf4));
    painter.fillRect(QRect(window.topLeft(), QSize(window.width(), 28)), QColor(0xd0, 0xd0, 0xd8));
    painter.setPen(Qt::black);
    painter.drawText(window.adjusted(10, 4, -10, 0), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Notes"));
    painter.drawText(window.adjusted(10, 4, -10, 0), Qt::AlignRight | Qt::AlignTop, clock);
    // In that window the field starts at (96, 108) and is 448 wide.
    const QRect field(window.left() + 16, window.top() + 48, window.width() - 32, 32);
    painter.fillRect(field, Qt::white);
    painter.drawRect(field);
    painter.drawText(field.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, m_typed);
    // The pointer: a small arrow at the last move.
    const QPoint tip = m_pointer;
    // The first point is the pointer position itself, so the arrow's tip marks the exact spot.
    const QPolygon arrow({tip, tip + QPoint(0, 16), tip + QPoint(4, 12), tip + QPoint(11, 11)});
    painter.setBrush(Qt::white);
    painter.drawPolygon(arrow);
    // Ended before the assignment, because copying an image that is still being painted makes a
    // deep copy.
    painter.end();
    m_picture = picture;
    if (m_peer)
        m_peer->pushFrame(picture);
}

} // namespace orvo::test
