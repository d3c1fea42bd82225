/*
 * Runs the relay program as a child process, and makes the self-signed certificate it can serve
 * TLS with. `start` turns the options into arguments and hands them to `launch`, which runs the
 * program and takes the URL from its first output line. `restart` reuses those stored arguments
 * with the port cut from that URL, so `url()` must have been filled by an earlier launch.
 * `restart`, `terminate` and the destructor end the child through `stop`, so it is gone before the
 * members holding its temporary folder are destroyed.
 */
#include "support/relay_process.h"

#include <QFile>

namespace zanfold::testing {

TestCertificate TestCertificate::make(std::string* error) {
    TestCertificate made;
    made.dir = std::make_unique<QTemporaryDir>();
    made.cert_path = made.dir->filePath("cert.pem");
    made.key_path = made.dir->filePath("key.pem");
    QProcess openssl;
    // `-nodes` leaves the key without a passphrase, so nothing prompts for one. The
    // `subjectAltName` entry lets a client's host check accept the bare address 127.0.0.1.
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", made.key_path, "-out", made.cert_path});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        *error = "openssl req failed: " + openssl.readAllStandardError().toStdString();
        return {};
    }
    // The certificate signs itself, so the same file also serves as the authority a client has to
    // trust.
    made.authority = QSslCertificate::fromPath(made.cert_path, QSsl::Pem);
    if (made.authority.isEmpty()) {
        *error = "openssl wrote no certificate";
        return {};
    }
    return made;
}

std::unique_ptr<RelayProcess> RelayProcess::start(const Options& options, std::string* error) {
    std::unique_ptr<RelayProcess> relay(new RelayProcess());
    relay->options_ = options;
    QStringList arguments;
    if (options.tls) arguments << "--cert" << options.tls->cert_path << "--key" << options.tls->key_path;
    if (options.test_hooks) arguments << "--test-hooks";
    // A test's relay never shares host bindings with another test or with the user's relay.
    if (!options.default_state) {
        // Kept in the object because `restart` passes the same `--state` file again, so the new
        // process finds what the old one stored there.
        relay->state_path_ = options.state_path;
        if (relay->state_path_.isEmpty()) {
            relay->state_dir_ = std::make_unique<QTemporaryDir>();
            relay->state_path_ = relay->state_dir_->filePath("relay-state.json");
        }
        arguments << "--state" << relay->state_path_;
    }
    arguments << options.extra_arguments;
    // Stored without `--port`: the first launch asks for port 0, meaning any free one, while
    // `restart` puts the known port in front.
    relay->arguments_ = arguments;
    if (!relay->launch(QStringList{"--port", "0"} + arguments, error)) return nullptr;
    return relay;
}

bool RelayProcess::launch(const QStringList& arguments, std::string* error) {
    process_.setProcessChannelMode(options_.capture_errors ? QProcess::SeparateChannels
                                                           : QProcess::ForwardedErrorChannel);
    if (!options_.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : options_.environment) {
            const qsizetype equals = entry.indexOf('=');
            environment.insert(entry.left(equals), entry.mid(equals + 1));
        }
        process_.setProcessEnvironment(environment);
    }
    process_.start(ZANFOLD_RELAY_EXE, arguments);
    if (!process_.waitForStarted(10000)) {
        *error = "zanfold-relay did not start: " + process_.errorString().toStdString();
        return false;
    }
    QByteArray line;
    // One read may deliver only part of the line, so pieces are joined until the newline. The 10
    // seconds apply to each wait, not to the whole loop.
    while (!line.endsWith('\n')) {
        if (!process_.waitForReadyRead(10000)) {
            *error = "zanfold-relay printed no listening line";
            if (options_.capture_errors) *error += ": " + errors();
            return false;
        }
        line += process_.readLine();
    }
    const QByteArray prefix = "listening on ";
    if (!line.startsWith(prefix)) {
        *error = "unexpected relay output: " + line.toStdString();
        return false;
    }
    url_ = line.mid(prefix.size()).trimmed().toStdString();
    return true;
}

bool RelayProcess::restart(std::string* error) {
    stop();
    // Moves the ended process's stderr into `errors_` before `process_` is started again.
    if (options_.capture_errors) errors();
    const std::string port = url_.substr(url_.rfind(':') + 1);
    return launch(QStringList{"--port", QString::fromStdString(port)} + arguments_, error);
}

std::string RelayProcess::errors() {
    // Reading drains the process's buffer, so the text is added to what earlier calls collected,
    // and each call returns the whole of it.
    errors_ += process_.readAllStandardError().toStdString();
    return errors_;
}

bool RelayProcess::terminate(int timeout_ms) {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.terminate();
    // Taken before `stop`, which may kill the process: an exit after `timeout_ms` still counts as
    // false.
    const bool ended = process_.waitForFinished(timeout_ms);
    stop();
    return ended;
}

void RelayProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

RelayProcess::~RelayProcess() { stop(); }

}  // namespace zanfold::testing
