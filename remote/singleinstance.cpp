#include "remote/singleinstance.h"

#include "remote/busnames.h"
#include "core/outputsetting.h"
#include "core/playlist.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

namespace {

// A player that is still loading its SoundFont answers once it is done; the calls wait
// that long at most.
constexpr int handOverTimeoutMs = 10'000;

bool claim(QDBusConnectionInterface& names, const QString& name)
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = names.registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool call(QDBusConnection& bus, const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(busnames::service, busnames::objectPath, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, handOverTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

// The running player comes to the front and opens the files (when there are any). In this
// order, a box about a file it cannot read comes up above its window.
bool handOver(QDBusConnection& bus, const QStringList& files, bool enqueue)
{
    if (!call(bus, busnames::rootInterface, QStringLiteral("Raise"), {}))
        return false;
    if (files.isEmpty())
        return true;
    // The player decides what they make: one plain file opens alone, anything more a queue.
    // A D-Bus string is UTF-8: a name that is not goes as a file URI of its bytes.
    QStringList absolute;
    for (const QString& file : files) {
        const QString path = absolutePathOf(file);
        absolute << (shownPath(path) == path ? path : fileUriOfPath(path));
    }
    return call(bus, busnames::queueInterface, QStringLiteral("Open"), {absolute, enqueue});
}

} // namespace

BusStart startOnBus(QDBusConnection bus, const QStringList& files, bool newInstance, bool enqueue)
{
    BusStart start;
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return start;
    // The name may change hands while we try: its owner may end between our claim and our
    // call, and then we try to take it again. An owner that stays but does not answer
    // gets no second try: this start becomes a player of its own.
    for (int round = 0; round < 3; ++round) {
        if (claim(*names, busnames::service)) {
            start.busName = busnames::service;
            return start;
        }
        if (newInstance)
            break;
        if (handOver(bus, files, enqueue)) {
            start.handedOver = true;
            return start;
        }
        if (names->isServiceRegistered(busnames::service).value())
            break;
    }
    const QString instanceName =
        busnames::service + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    if (claim(*names, instanceName))
        start.busName = instanceName;
    return start;
}
