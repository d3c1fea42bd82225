// A child process stopped when it goes, and a virtual X server (Xvfb) on a free display, for the
// tests and benchmarks that run windows on a real X display.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <chrono>

namespace zanfold::testing {

// Stops a child process when it goes, waiting a bounded time.
struct Child {
    QProcess process;
    ~Child() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// A virtual X server on a free display, stopped when it goes.
struct VirtualDisplay {
    Child server;
    QString display;  // ":N", empty when it could not start
    QString error;
    VirtualDisplay() {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty()) {
            error = "Xvfb is not installed";
            return;
        }
        // Without -noreset the server resets when its last client goes, and a program that
        // connects during the reset (the next window of a test, started right after the last one
        // ended) is refused: "could not connect to display".
        server.process.start(program,
                             {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
        QString number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline && server.process.state() != QProcess::NotRunning) {
            server.process.waitForReadyRead(200);
            number += QString::fromUtf8(server.process.readAllStandardOutput());
            if (number.contains('\n')) break;
        }
        number = number.trimmed();
        if (number.isEmpty()) error = QString::fromUtf8(server.process.readAllStandardError());
        else display = ":" + number;
    }
};

}  // namespace zanfold::testing
