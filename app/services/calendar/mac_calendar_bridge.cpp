/*
 * Talks to the host's calendar store over a method channel and converts between channel values and
 * JSON. Outgoing requests pass through call, which turns the callback answer into a value or an
 * exception; the public methods then check the shape of that value. Incoming calls arrive at one
 * handler per messenger, which passes "changed" on to the bridges registered for it. Constructor
 * and destructor keep that registry up to date, and the handler stays set as long as a bridge is
 * listed.
 */
#include "services/calendar/mac_calendar_bridge.h"

#include "core/completion.h"
#include "core/json.h"
#include "platform/host_channels.h"
#include "platform/worker_pool.h"

#include <QHash>

namespace orvo {
namespace {

// Bounds the recursion in both directions. The outermost value has depth 1, so level 256 is still
// converted and level 257 throws.
constexpr int kMaxValueDepth = 256;

QString channelName()
{
    return QString::fromLatin1(kMacCalendarChannelName);
}

// Null comes in two forms: a QVariant without a value, which is also what a map lookup gives for a
// missing key, and one that holds nullptr.
bool isNullValue(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// A text the host answered: `whenNull` for null, a type error naming `what` for another type.
QString hostText(const QVariant &value, const QString &whenNull, const char *what)
{
    if (isNullValue(value))
        return whenNull;
    if (value.typeId() != QMetaType::QString)
        throw JsonTypeError(QStringLiteral("This computer's calendar store returned an invalid ") +
                            QString::fromLatin1(what) + u'.');
    return value.toString();
}

// A missing or null field reads as empty text, while a field of another type throws and so fails
// the whole conversion of its map.
QString textField(const QVariantMap &map, const char *key)
{
    return hostText(map.value(QString::fromLatin1(key)), QString(), "calendar");
}

// A status text; null reads as denied.
QString statusText(const QVariant &value)
{
    return hostText(value, QStringLiteral("denied"), "access status");
}

// Stricter than valueAt: a QStringList is refused here, because only the exact QVariantList type
// passes.
QVariantList listOrEmpty(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (isNullValue(value))
        return {};
    throw JsonTypeError(QStringLiteral("This computer's calendar store returned an invalid list."));
}

Json valueAt(const QVariant &value, int depth)
{
    if (depth > kMaxValueDepth)
        throw FormatError(QStringLiteral("This computer's calendar store returned data nested too deeply."));
    switch (value.typeId()) {
    case QMetaType::QString:
        return json::fromString(value.toString());
    case QMetaType::Bool:
        return Json(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return Json(value.toLongLong());
    // Unsigned values keep their own branch, since those above the signed 64-bit maximum would not
    // survive toLongLong.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return Json(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Json(value.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QVariant &item : value.toList())
            list.push_back(valueAt(item, depth + 1));
        return list;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        // toMap returns a copy, so it is held in a local: both iterators must belong to the same
        // living map.
        const QVariantMap map = value.toMap();
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
            object[entry.key().toStdString()] = valueAt(entry.value(), depth + 1);
        return object;
    }
    // Null values end up here, as does every type not listed above; all of them become JSON null.
    default:
        return Json();
    }
}

QVariant channelValueAt(const Json &value, int depth)
{
    if (depth > kMaxValueDepth)
        throw FormatError(QStringLiteral("This calendar change is nested too deeply."));
    if (value.is_string())
        return json::toQString(value);
    if (value.is_boolean())
        return value.get<bool>();
    // Tested before is_number, which also holds for integers; otherwise 5 would reach the host as
    // the double 5.0.
    if (value.is_number_integer())
        return QVariant::fromValue<qlonglong>(value.get<qlonglong>());
    if (value.is_number())
        return value.get<double>();
    if (value.is_array()) {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const Json &item : value)
            list.append(channelValueAt(item, depth + 1));
        return list;
    }
    if (value.is_object()) {
        QVariantMap map;
        for (auto entry = value.begin(); entry != value.end(); ++entry)
            map.insert(QString::fromStdString(entry.key()), channelValueAt(entry.value(), depth + 1));
        return map;
    }
    return QVariant();
}

// The live bridges of each messenger: the messenger takes one App handler per channel, which
// hands every host call to all of them.
using BridgeList = QList<QPointer<MethodChannelMacCalendarBridge>>;
QHash<HostMessenger *, BridgeList> &bridgesByMessenger()
{
    static QHash<HostMessenger *, BridgeList> bridges;
    return bridges;
}

void hearHostCall(HostMessenger *messenger, const MethodCall &call)
{
    // Any other method is answered with nothing and otherwise ignored.
    if (call.method != QLatin1String("changed"))
        return;
    // Iterates over a copy, because a slot connected to the signal may create or destroy bridges
    // and so change the registered list. The QPointer of a bridge destroyed on the way turns null
    // and is skipped.
    const BridgeList bridges = bridgesByMessenger().value(messenger);
    for (const QPointer<MethodChannelMacCalendarBridge> &bridge : bridges) {
        if (bridge)
            emit bridge->changed();
    }
}

// Returns a reference so that the setter can assign through it. The slot starts as null and does
// not own the messenger.
HostMessenger *&sharedMessengerSlot()
{
    static HostMessenger *messenger = nullptr;
    return messenger;
}

} // namespace

MacCalendarInfo MacCalendarInfo::fromMap(const QVariantMap &map)
{
    MacCalendarInfo info;
    info.id = textField(map, "id");
    info.title = textField(map, "title");
    info.source = textField(map, "source");
    const QVariant writable = map.value(QStringLiteral("writable"));
    // Only a real boolean true counts. toBool alone would also accept a number such as 1, and a
    // missing field reads as not writable.
    info.writable = writable.typeId() == QMetaType::Bool && writable.toBool();
    info.color = textField(map, "color");
    info.timeZone = textField(map, "time_zone");
    return info;
}

Json MacCalendarInfo::toServer() const
{
    Json calendar = Json::object();
    calendar["id"] = json::fromString(id);
    calendar["title"] = json::fromString(title);
    calendar["source"] = json::fromString(source);
    calendar["writable"] = writable;
    calendar["color"] = json::fromString(color);
    // The zone is left out when empty, unlike the other texts, which are sent even then.
    if (!timeZone.isEmpty())
        calendar["time_zone"] = json::fromString(timeZone);
    return calendar;
}

Json channelValueToJson(const QVariant &value)
{
    return valueAt(value, 1);
}

QVariant jsonToChannelValue(const Json &value)
{
    return channelValueAt(value, 1);
}

MethodChannelMacCalendarBridge::MethodChannelMacCalendarBridge(HostMessenger *messenger)
    : m_messenger(messenger)
{
    // Without a messenger the bridge is not registered and hears no changes, and its requests
    // throw MacCalendarNotImplemented.
    if (!messenger)
        return;
    BridgeList &bridges = bridgesByMessenger()[messenger];
    bridges.removeAll(nullptr);
    bridges.append(this);
    // Set again for each further bridge, with the same effect: the handler captures only the
    // messenger and looks up the bridges at each call, so it does not depend on the bridge that
    // installed it.
    messenger->setAppHandler(channelName(), [messenger](const MethodCall &call) {
        hearHostCall(messenger, call);
    });
}

MethodChannelMacCalendarBridge::~MethodChannelMacCalendarBridge()
{
    HostMessenger *messenger = m_messenger.data();
    if (!messenger)
        return;
    auto found = bridgesByMessenger().find(messenger);
    if (found == bridgesByMessenger().end())
        return;
    // The QPointer to this bridge turns null only in the QObject destructor, which runs after this
    // body, so the bridge has to be removed explicitly.
    found->removeAll(this);
    found->removeAll(nullptr);
    // With two bridges on one messenger, destroying the first leaves the handler in place for the
    // second; destroying the second removes the list and the handler.
    if (found->isEmpty()) {
        bridgesByMessenger().erase(found);
        messenger->setAppHandler(channelName(), {});
    }
}

HostMessenger *MethodChannelMacCalendarBridge::sharedMessenger()
{
    return sharedMessengerSlot();
}

void MethodChannelMacCalendarBridge::setSharedMessenger(HostMessenger *messenger)
{
    sharedMessengerSlot() = messenger;
}

// The common path of all requests. An error answer becomes MacCalendarHostError with the host's
// code and message; a missing messenger and an unimplemented method both become
// MacCalendarNotImplemented, so callers see the same failure for either.
QCoro::Task<QVariant> MethodChannelMacCalendarBridge::call(QString method, QVariant arguments)
{
    const QString notServed = QString::fromUtf8("Calendar access is unavailable.");
    if (!m_messenger)
        throw MacCalendarNotImplemented(notServed);
    // Bridges the callback to the coroutine: the callback completes its copy of the completion and
    // the wait below resumes with the result.
    Completion<MethodResult> answer;
    m_messenger->invokeMethod(channelName(), method, arguments,
                              [answer](const MethodResult &result) { answer.complete(result); });
    QCoro::Task<MethodResult> waiting = answer.wait();
    const MethodResult result = co_await std::move(waiting);
    if (result.isError())
        throw MacCalendarHostError(result.code, result.message);
    if (result.isNotImplemented())
        throw MacCalendarNotImplemented(notServed);
    co_return result.value;
}

QCoro::Task<QString> MethodChannelMacCalendarBridge::authorizationStatus()
{
    QCoro::Task<QVariant> asking = call(QString::fromUtf8("authorizationStatus"));
    co_return statusText(co_await std::move(asking));
}

QCoro::Task<QString> MethodChannelMacCalendarBridge::requestAccess()
{
    QCoro::Task<QVariant> asking = call(QString::fromUtf8("requestAccess"));
    co_return statusText(co_await std::move(asking));
}

QCoro::Task<QList<MacCalendarInfo>> MethodChannelMacCalendarBridge::calendars()
{
    QCoro::Task<QVariant> asking = call(QString::fromUtf8("calendars"));
    const QVariantList entries = listOrEmpty(co_await std::move(asking));
    QList<MacCalendarInfo> calendars;
    for (const QVariant &entry : entries) {
        // An entry that is not a map is skipped, but a map with a field of the wrong type makes
        // the whole call fail.
        if (entry.typeId() == QMetaType::QVariantMap)
            calendars.append(MacCalendarInfo::fromMap(entry.toMap()));
    }
    co_return calendars;
}

QCoro::Task<QList<Json>> MethodChannelMacCalendarBridge::events(QStringList calendarIds,
                                                                Instant start, Instant end)
{
    QVariantMap arguments;
    QVariantList ids;
    for (const QString &id : calendarIds)
        ids.append(id);
    arguments.insert(QString::fromUtf8("calendarIds"), ids);
    // Both ends are converted to UTC before formatting, so the text does not depend on the offset
    // the caller's instants carry.
    arguments.insert(QString::fromUtf8("start"), start.toUtc().toIso8601());
    arguments.insert(QString::fromUtf8("end"), end.toUtc().toIso8601());
    QCoro::Task<QVariant> asking = call(QString::fromUtf8("events"), arguments);
    const QVariant answer = co_await std::move(asking);
    // Thousands of occurrences with their attendees: read apart from the UI thread.
    auto reading = onPool(storeWorkPool(), std::function<QList<Json>()>([answer] {
                              // Works on the captured answer alone and touches no member of the
                              // bridge, since it runs on a worker thread.
                              const QVariantList entries = listOrEmpty(answer);
                              QList<Json> events;
                              events.reserve(entries.size());
                              for (const QVariant &entry : entries) {
                                  if (entry.typeId() == QMetaType::QVariantMap)
                                      events.append(channelValueToJson(entry));
                              }
                              return events;
                          }));
    co_return co_await reading;
}

QCoro::Task<Json> MethodChannelMacCalendarBridge::apply(Json change)
{
    // The conversion comes before the request, so a change nested too deeply throws without the
    // host being asked.
    QCoro::Task<QVariant> asking = call(QString::fromUtf8("apply"), jsonToChannelValue(change));
    const QVariant answer = co_await std::move(asking);
    // A null answer is turned into an ordinary result with status "failed", so the caller handles
    // it like a refusal by the host. Errors raised by call still arrive as exceptions.
    if (isNullValue(answer)) {
        Json failed = Json::object();
        failed["status"] = "failed";
        failed["reason"] = "Calendar did not respond.";
        co_return failed;
    }
    co_return channelValueToJson(answer);
}

QCoro::Task<QString> MethodChannelMacCalendarBridge::deviceTimeZone()
{
    QCoro::Task<QVariant> asking = call(QString::fromUtf8("deviceTimeZone"));
    const QVariant answer = co_await std::move(asking);
    // Null gives an empty text rather than an exception, so callers have to treat empty as no zone
    // known.
    co_return hostText(answer, QString(), "time zone");
}

} // namespace orvo
