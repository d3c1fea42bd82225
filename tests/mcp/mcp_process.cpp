/*
 * Runs a child program with its three standard streams on pipes and gathers its output and how it
 * ended, next to helpers for temporary folders and PATH lookup. A separate thread feeds the input
 * while the calling thread polls both outputs, so neither side can stall the other on a full pipe.
 * The output loop runs until both streams close or the deadline kills the child; then the child is
 * reaped and the writer joined.
 */
#include "mcp/mcp_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zanfold::mcp::testing {
namespace {

std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Splits at the first `=`, so values may contain more of them.
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
    return lines;
}

// The pointers refer to the strings in `texts`, which must outlive the spawn call unchanged. The
// closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

TempDir::TempDir() {
    // Must be a writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/zfmcp-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ProcessRun run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting our pipe ends. If it held the write end of its
    // own input, it would never see that input end. The copies dup2 makes on 0, 1 and 2 do not
    // carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // `argv` must hold at least the program, given as a path, since posix_spawn does not search
    // PATH.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options);
    auto arg_pointers = pointers(args);
    auto env_pointers = pointers(env);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    // The child's pipe ends are closed here as well; while we held a write end, reading that
    // stream would never reach its end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns the error number itself rather than setting errno.
    if (spawned != 0) throw std::runtime_error("spawn " + args[0] + ": " + std::strerror(spawned));
    if (options.close_output_early) {
        ::close(out[0]);
        out[0] = -1;
    }

    // Our own writes into a pipe the child closed must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Closing the descriptor at the end is what gives the child end of input, even when there is
    // nothing to write.
    std::thread writer([fd = in[1], input = options.input] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t written = ::write(fd, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::close(fd);
    });

    ProcessRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int open_streams = (out[0] >= 0 ? 1 : 0) + 1;
    while (open_streams > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        // A timeout just comes round again, and the check above then ends the run. Negative
        // descriptors, used for closed streams, are ignored by poll.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            // Reads on any event, not only POLLIN, because a hangup may be reported with data
            // still in the pipe.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open_streams;
            }
        }
    }
    if (out[0] >= 0) ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Joined after the child is reaped: with the reader gone, a write still blocked on a full pipe
    // fails and the thread ends.
    writer.join();
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

ProcessRun run_mcp(const ProcessOptions& options) { return run_process({ZANFOLD_MCP_BIN}, options); }

std::optional<std::string> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // For the last entry `colon` is npos, and substr then takes all that is left. Empty
        // entries are skipped.
        const std::string folder(rest.substr(0, colon));
        const std::string candidate = folder + "/" + program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace zanfold::mcp::testing
