#include "support/relay_process.h"

#include <QFile>

namespace zanfold::testing {

TestCertificate TestCertificate::make(std::string* error) {
    TestCertificate made;
    made.dir = std::make_unique<QTemporaryDir>();
    made.cert_path = made.dir->filePath("cert.pem");
    made.key_path = made.dir->filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", made.key_path, "-out", made.cert_path});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        *error = "openssl req failed: " + openssl.readAllStandardError().toStdString();
        return {};
    }
    made.authority = QSslCertificate::fromPath(made.cert_path, QSsl::Pem);
    if (made.authority.isEmpty()) {
        *error = "openssl wrote no certificate";
        return {};
    }
    return made;
}

std::unique_ptr<RelayProcess> RelayProcess::start(const Options& options, std::string* error) {
    std::unique_ptr<RelayProcess> relay(new RelayProcess());
    QStringList arguments = {"--port", "0"};
    if (options.tls) arguments << "--cert" << options.tls->cert_path << "--key" << options.tls->key_path;
    if (options.test_hooks) arguments << "--test-hooks";
    arguments << options.extra_arguments;
    relay->process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay->process_.start(ZANFOLD_RELAY_EXE, arguments);
    if (!relay->process_.waitForStarted(10000)) {
        *error = "zanfold-relay did not start: " + relay->process_.errorString().toStdString();
        return nullptr;
    }
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!relay->process_.waitForReadyRead(10000)) {
            *error = "zanfold-relay printed no listening line";
            return nullptr;
        }
        line += relay->process_.readLine();
    }
    const QByteArray prefix = "listening on ";
    if (!line.startsWith(prefix)) {
        *error = "unexpected relay output: " + line.toStdString();
        return nullptr;
    }
    relay->url_ = line.mid(prefix.size()).trimmed().toStdString();
    return relay;
}

RelayProcess::~RelayProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace zanfold::testing
