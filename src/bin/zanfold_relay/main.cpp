// zanfold-relay: the party relay as a program. Prints "listening on <url>" once it accepts connections.
#include <cstdio>

#include <QCoreApplication>

#include "bin/zanfold_relay/relay_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("zanfold-relay");
    auto options = zanfold::relay::parse_command_line(QCoreApplication::arguments());
    if (!options.has_value()) {
        std::fprintf(stderr, "zanfold-relay: %s\n", options.error().c_str());
        return 2;
    }
    zanfold::relay::RelayServer server(options.value());
    auto listening = server.listen();
    if (!listening.has_value()) {
        std::fprintf(stderr, "zanfold-relay: %s\n", listening.error().c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.url().toStdString().c_str());
    std::fflush(stdout);
    return app.exec();
}
