// A real `zanfold-relay` started for a test or a benchmark on a free loopback port.
#pragma once

#include <memory>
#include <string>

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>

namespace zanfold::testing {

// A certificate and key for 127.0.0.1 made with `openssl req`, in a folder removed with the object.
struct TestCertificate {
    std::unique_ptr<QTemporaryDir> dir;
    QString cert_path;
    QString key_path;
    QList<QSslCertificate> authority;  // the certificate itself, to be trusted by the client

    // Makes one; empty paths and `error` set when openssl failed.
    static TestCertificate make(std::string* error);
};

class RelayProcess {
public:
    struct Options {
        const TestCertificate* tls = nullptr;  // serve wss with this certificate
        bool test_hooks = true;
        QStringList extra_arguments;  // more of the relay's options, e.g. its limits
        // The host bindings' file; empty: one in a folder of its own, removed with the object.
        QString state_path;
        bool default_state = false;   // give no --state: the relay picks its default file
        QStringList environment;      // "NAME=value" entries added to the relay's environment
        bool capture_errors = false;  // keep what the relay writes to stderr for `errors()`
    };

    // Starts the relay and waits for its "listening on" line; null and `error` set on failure.
    static std::unique_ptr<RelayProcess> start(const Options& options, std::string* error);
    ~RelayProcess();

    // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT".
    const std::string& url() const { return url_; }
    // The state file the relay was given ("" with `default_state`).
    const QString& state_path() const { return state_path_; }
    qint64 pid() const { return process_.processId(); }
    // Ends the relay with SIGTERM; whether it exited by itself within `timeout_ms`.
    bool terminate(int timeout_ms);
    // Ends the relay with SIGTERM and starts it again with the same options on the same port.
    bool restart(std::string* error);
    // What the relay wrote to stderr so far (with `capture_errors`).
    std::string errors();

private:
    RelayProcess() = default;
    bool launch(const QStringList& arguments, std::string* error);
    void stop();
    Options options_;
    std::unique_ptr<QTemporaryDir> state_dir_;
    QString state_path_;
    QStringList arguments_;
    QProcess process_;
    std::string url_;
    std::string errors_;
};

}  // namespace zanfold::testing
