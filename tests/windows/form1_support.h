#pragma once

// Helpers for the main window's tests: a way to
// act on the next modal window (the open dialog, the about box), a watchdog that closes
// modal windows nobody expected, and an event loop run that Esc may end.

#include "support/errorboxrecorder.h"
#include "controls/button/iebutton.h"
#include "controls/led/ledlabel.h"
#include "support/fakedevice.h"
#include "windows/form1.h"
#include "core/playercore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

// Readable texts in failure messages.
static inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
static inline void PrintTo(const QStringList& texts, std::ostream* os)
{
    *os << '{' << texts.join(QStringLiteral("|")).toStdString() << '}';
}

// The window's controls by their names in the layout; a missing one fails the test.
template <class Control>
Control* control(const QWidget& window, const char* name)
{
    auto* found = window.findChild<Control*>(QString::fromLatin1(name));
    if (!found)
        throw std::runtime_error(std::string("no control named ") + name);
    return found;
}
inline TLEDLabel* led(const QWidget& window, const char* name) { return control<TLEDLabel>(window, name); }
inline TIEButton* button(const QWidget& window, const char* name) { return control<TIEButton>(window, name); }

// A main window over a player core of its own, as the entry makes the two; the window goes
// first, then the core with its device.
struct CoreHolder {
    std::unique_ptr<PlayerCore> core;
};
class WindowWithCore : private CoreHolder, public TForm1 {
public:
    WindowWithCore(PlayerCore::DeviceFactory factory, const QStringList& files)
        : CoreHolder{std::make_unique<PlayerCore>(std::move(factory))}, TForm1(*core, files)
    {
    }
    PlayerCore& playerCore() { return *core; }
};
inline std::unique_ptr<WindowWithCore> makeWindow(PlayerCore::DeviceFactory factory, const QString& path)
{
    return std::make_unique<WindowWithCore>(std::move(factory), QStringList{path});
}

// Runs action once on the next modal window that comes up (polled every few ms, so it
// also finds windows that a constructor or a handler shows from its own event loop).
// The watch ends with the returned object, so it never outlives the test's locals.
[[nodiscard]] inline std::unique_ptr<QTimer> onNextModal(std::function<void(QWidget*)> action)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(5);
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        action(modal);
    });
    poll->start();
    return poll;
}

inline void rejectModal(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

// Closes any modal window that stays up for more than two seconds and remembers its
// class, so a test that did not expect a dialog fails instead of hanging.
class ModalWatchdog {
public:
    ModalWatchdog()
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != m_seen) {
                m_seen = modal;
                m_ticks = 0;
                return;
            }
            if (modal && ++m_ticks >= 20) {
                unexpected << QString::fromLatin1(modal->metaObject()->className());
                rejectModal(modal);
            }
        });
        m_timer.start();
    }

    QStringList unexpected;

private:
    QTimer m_timer;
    QPointer<QWidget> m_seen;
    int m_ticks = 0;
};

// Runs the application's event loop, calling start once it runs; returns the loop's exit
// code, or 99 when nothing ended it within timeoutMs. Both timers die with the call, so
// nothing of one run leaks into the next.
inline int runApplicationLoop(const std::function<void()>& start, int timeoutMs)
{
    QTimer kickoff;
    kickoff.setSingleShot(true);
    QObject::connect(&kickoff, &QTimer::timeout, start);
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    kickoff.start(0);
    fallback.start(timeoutMs);
    return QCoreApplication::exec();
}
