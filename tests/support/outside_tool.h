#pragma once
// Finding a program a test drives from outside (haproxy, desktop-file-validate, systemd-analyze).

#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace zanfold::testing {

// The program `name` on PATH, or in the system folders PATH may leave out for a user that is not
// root; "" when it is not installed (the test then skips with a notice).
inline QString find_tool(const char* name) {
    QStringList folders = qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts);
    folders << "/usr/sbin"
            << "/sbin"
            << "/usr/bin"
            << "/bin";
    return QStandardPaths::findExecutable(QString::fromLatin1(name), folders);
}

}  // namespace zanfold::testing
