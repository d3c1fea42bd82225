// A helper of the kill test: saves states 1, 2, 3, ... of a canvas or of the settings, one after the
// other, until it is killed. It writes "ready\n" to standard output before the first save.
//
//   save_loop canvas FILE      saves canvas states to FILE
//   save_loop settings FOLDER  saves settings states as FOLDER/state.json
#include <cstdio>
#include <cstring>
#include <memory>

#include "model/secret_store.h"
#include "save_states.h"

int main(int argc, char** argv) {
    using namespace zanfold;
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_loop canvas|settings PATH\n");
        return 2;
    }
    const bool canvas = std::strcmp(argv[1], "canvas") == 0;
    secrets::SecretCache cache(std::make_shared<secrets::MemoryStore>());
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (std::uint32_t k = 1;; ++k) {
        bool saved = false;
        if (canvas) {
            const auto state = testing::canvas_state(k);
            saved = persist::save(argv[2], state.viewport, state.blocks).has_value();
        } else {
            saved = persist::save_global_state_to(argv[2], testing::settings_state(k), cache).has_value();
        }
        if (!saved) {
            std::fprintf(stderr, "save_loop: save %u failed\n", k);
            return 1;
        }
    }
}
