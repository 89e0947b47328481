#pragma once

// What the tests of the application's window on an X server share: xdotool runs and the folder the
// screenshots go to.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include "tests/support/QtEventLoop.h"

namespace velm::testing {

// Runs xdotool with these arguments while the window's events go on; true when it succeeded.
inline bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!pallux::testing::runUntil([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Where the screenshots go (VELM_SHOT_DIR, made when missing); none without it.
inline QString shotFolder() {
    const char* folder = std::getenv("VELM_SHOT_DIR");
    if (!folder || !*folder) return {};
    QDir().mkpath(QString::fromLocal8Bit(folder));
    return QString::fromLocal8Bit(folder);
}

} // namespace velm::testing
