#pragma once
// The official MCP SDK client of tests/support/node run to its end while this thread's UI loop runs,
// so that a workspace of this process answers its tool calls.

#include "support/app_test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <string>

namespace zanfold::testing {

struct SdkClientRun {
    bool finished = false;  // it ended within two minutes (else it was killed)
    int exit_code = -1;
    std::string out, err;
};

// Runs mcp_sdk_client.mjs with `node` in `environment` (ZANFOLD_MCP_BIN, ZANFOLD_MCP_SCENARIO, …).
inline SdkClientRun run_sdk_client(const QString& node, const QProcessEnvironment& environment) {
    QProcess client;
    client.setProcessEnvironment(environment);
    client.start(node, {QStringLiteral(ZANFOLD_SOURCE_DIR "/tests/support/node/mcp_sdk_client.mjs")});
    SdkClientRun run;
    if (!client.waitForStarted()) return run;
    run.finished = pump_until([&] { return client.state() == QProcess::NotRunning; }, 120000);
    if (!run.finished) {
        client.kill();
        client.waitForFinished();
    }
    run.exit_code = client.exitCode();
    run.out = client.readAllStandardOutput().toStdString();
    run.err = client.readAllStandardError().toStdString();
    return run;
}

}  // namespace zanfold::testing
