// The settings file is loaded very often (while a window draws), each time read and parsed afresh
// with the keyring's values taken from the per-process cache. Prints the cost of one load and one
// save of a typical file, and of reading a 1000-session agent log.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "model/global_state.h"
#include "model/secret_store.h"
#include "model/session_log.h"

namespace {

using namespace zanfold;
using Clock = std::chrono::steady_clock;

// Converts to microseconds as a double before dividing, so fractions survive: 1 s over 5000 rounds
// gives 200.0. `rounds` must not be zero.
double micros_per(Clock::duration total, int rounds) {
    return std::chrono::duration<double, std::micro>(total).count() / rounds;
}

// Builds the same value on every call, so the state saved before the load loop and the one saved
// in the timed save loop carry equal settings and keys.
persist::GlobalState typical_state() {
    persist::GlobalState state;
    for (int i = 0; i < 10; ++i) state.recent_projects.push_back("/home/user/projects/project-" + std::to_string(i));
    // `front()` needs a non-empty list, so this has to follow the loop above.
    state.last_project = state.recent_projects.front();
    state.display_name = "Ada";
    state.display_color = 0xff3366ffu;
    state.theme = persist::ThemeName::Dark;
    state.font_family = "Lilex";
    state.agent_api_key = "sk-bench-agent";
    for (int i = 0; i < 5; ++i) {
        state.providers.push_back({"p" + std::to_string(i), "Provider " + std::to_string(i), "openai",
                                   "model-" + std::to_string(i), "sk-bench-" + std::to_string(i), std::nullopt});
    }
    // Must match an id made by the loop above, which yields "p0" to "p4".
    state.active_provider = "p2";
    return state;
}

}  // namespace

int main() {
    // A writable array, because `mkdtemp` replaces the X's in place; from then on `pattern` holds
    // the real folder name that the later paths are built from.
    char pattern[] = "/tmp/zanfold-settings-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path dir = std::filesystem::path(pattern) / ".zanfold";
    // Held here as well as by the cache, so that its read count can be printed at the end.
    auto store = std::make_shared<secrets::MemoryStore>();
    secrets::SecretCache cache(store);

    // Untimed: it creates the file that the load loop reads, through the same cache that the loops
    // use.
    if (!persist::save_global_state_to(dir, typical_state(), cache)) return 1;
    const std::size_t file_bytes = std::filesystem::file_size(dir / "state.json");

    constexpr int load_rounds = 5000;
    auto start = Clock::now();
    // Summing gives each loaded state a use and checks the result: 5 providers over 5000 loads
    // make 25000, while a sum of 0 turns the exit status to 1.
    std::size_t providers = 0;
    for (int i = 0; i < load_rounds; ++i) {
        auto state = persist::load_global_state_from(dir, cache);
        if (!state) return 1;
        providers += state.value().providers.size();
    }
    const double load_us = micros_per(Clock::now() - start, load_rounds);

    constexpr int save_rounds = 500;
    // Built once outside the timed section, so the figure covers saving alone.
    const persist::GlobalState state = typical_state();
    start = Clock::now();
    for (int i = 0; i < save_rounds; ++i) {
        if (!persist::save_global_state_to(dir, state, cache)) return 1;
    }
    const double save_us = micros_per(Clock::now() - start, save_rounds);

    const std::filesystem::path project = std::filesystem::path(pattern) / "project";
    // Fills the log before the clock restarts, so the appends do not count towards the read time.
    // Ids run from 1 to 1000, and each prompt differs by its number.
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        session::AgentSession s{i,         1'700'000'000'000 + i,
                                "ada",     "explain the build " + std::to_string(i),
                                "summary", {{session::AgentAction::OpenFile{"src/main.cpp", "entry"}}},
                                {i}};
        session::append(project, s);
    }
    constexpr int log_rounds = 50;
    start = Clock::now();
    // Totals the sessions over all rounds; the division by `log_rounds` when printing turns it
    // back into sessions per read, so 50000 would show as 1000.
    std::size_t sessions = 0;
    for (int i = 0; i < log_rounds; ++i) sessions += session::load_all(project).size();
    const double log_us = micros_per(Clock::now() - start, log_rounds);

    std::printf("settings load (%zu-byte file, 5 providers, cached keyring): %.1f us per load (%d loads)\n", file_bytes,
                load_us, load_rounds);
    std::printf("settings save (unchanged secrets, atomic replace with fsync): %.1f us per save\n", save_us);
    std::printf("keyring reads for %d loads and %d saves: %d\n", load_rounds, save_rounds, store->read_count());
    std::printf("agent session log load_all, 1000 sessions: %.1f us per read (%zu sessions read)\n", log_us,
                sessions / log_rounds);
    // Removes the settings folder and the project's log together, as both lie under `pattern`.
    std::filesystem::remove_all(pattern);
    return providers > 0 ? 0 : 1;
}
