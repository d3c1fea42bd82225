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
    };

    // Starts the relay and waits for its "listening on" line; null and `error` set on failure.
    static std::unique_ptr<RelayProcess> start(const Options& options, std::string* error);
    ~RelayProcess();

    // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT".
    const std::string& url() const { return url_; }

private:
    RelayProcess() = default;
    QProcess process_;
    std::string url_;
};

}  // namespace zanfold::testing
