// The zanfold program.
#include <cstdio>

#include "shell/about.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // "--version" answers before anything starts: no log, no display, no window.
    if (zanfold::startup::asks_for_version(zanfold::startup::arguments_from_argv(argc, argv))) {
        const std::string_view version = zanfold::about::version();
        std::printf("zanfold %.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    return zanfold::startup::run(argc, argv);
}
