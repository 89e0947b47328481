/*
 * Carries process signals into Qt's event loop over a socket pair. The signal handler writes the
 * number as one byte; a notifier at the other end reads it and runs the function registered for
 * it, which is thus free of the limits on code inside a signal handler.
 */
#include "app/shell/ProcessSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace velm {

namespace {

int signalSocket[2] = {-1, -1};

void writeSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The socket does not block: when it is full the byte is dropped, and the interrupted thread
    // goes on.
    [[maybe_unused]] const auto written = ::write(signalSocket[1], &byte, 1);
}

std::map<int, std::function<void()>>& handlers() {
    static std::map<int, std::function<void()>> map;
    return map;
}

// The socket and its watcher, made once.
bool watchSignals() {
    // Runs once, and a failure is remembered too: later calls do not retry.
    static const bool ready = [] {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket) != 0)
            return false;
        auto* notifier =
            new QSocketNotifier(signalSocket[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            unsigned char byte;
            while (::read(signalSocket[0], &byte, 1) == 1) {
                const auto found = handlers().find(byte);
                // A copy: the handler may register again.
                if (found != handlers().end() && found->second) {
                    const auto handler = found->second;
                    handler();
                }
            }
        });
        return true;
    }();
    return ready;
}

} // namespace

void onProcessSignal(int signal, std::function<void()> handler) {
    if (!watchSignals()) return;
    // Stored before the signal handler is installed, so the first signal already finds it.
    handlers()[signal] = std::move(handler);
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace velm
