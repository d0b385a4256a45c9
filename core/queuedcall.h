#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <utility>

// Runs `call` on the thread of `receiver` as a queued call, from a worker thread, carrying
// what the worker made (a list it read, say). Qt's event queue already orders everything the
// worker wrote before the call with everything the call reads, but under a lock inside QtCore
// that ThreadSanitizer cannot see; a release and an acquire on an atomic show it that order,
// so that a real race between the two threads still stands out in its reports.
template <typename Call>
void callOnThreadOf(QObject* receiver, Call call)
{
    static std::atomic<unsigned> handovers{0};
    auto onReceiver = [call = std::move(call)]() mutable {
        handovers.load(std::memory_order_acquire);
        call();
    };
    handovers.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(receiver, std::move(onReceiver), Qt::QueuedConnection);
}
