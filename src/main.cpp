// The zanfold program.
#include <cstdio>

#include "shell/about.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // "--help" and "--version" answer before anything starts: no log, no display, no window.
    const std::vector<std::string> args = zanfold::startup::arguments_from_argv(argc, argv);
    if (zanfold::startup::asks_for_help(args)) {
        std::fputs(zanfold::startup::usage().c_str(), stdout);
        return 0;
    }
    if (zanfold::startup::asks_for_version(args)) {
        const std::string_view version = zanfold::about::version();
        std::printf("zanfold %.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    return zanfold::startup::run(argc, argv);
}
