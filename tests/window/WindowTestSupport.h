#pragma once

// What the tests of windows on an X server share: X clients and xdotool run to their end, and the
// folder the screenshots go to.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include "tests/support/QtEventLoop.h"

namespace velm::test_support {

// Runs an X client to its end while the window's events go on (xclip asks a view for its
// selection); true when it succeeded. Its standard output goes to `output`.
inline bool runClient(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!pallux::test_support::runUntil([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs xdotool with these arguments while the window's events go on; true when it succeeded.
inline bool xdotool(const QStringList& arguments, QByteArray* output = nullptr) {
    return runClient(QStringLiteral("xdotool"), arguments, output);
}

// Where the screenshots go (VELM_SHOT_DIR, made when missing); none without it.
inline QString shotFolder() {
    const char* folder = std::getenv("VELM_SHOT_DIR");
    if (!folder || !*folder) return {};
    QDir().mkpath(QString::fromLocal8Bit(folder));
    return QString::fromLocal8Bit(folder);
}

} // namespace velm::test_support
