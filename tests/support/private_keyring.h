#pragma once
// A D-Bus session bus of the test's own with a gnome-keyring-daemon (secrets only) on it: a real
// Secret Service in a known state that touches no keyring of the user. With `Collection::Login`
// the daemon is unlocked with a throwaway password and so has its login collection; with
// `Collection::None` it answers but has no collection to store an entry in. Both processes are
// stopped when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zanfold::testing {

class PrivateKeyring {
public:
    enum class Collection { Login, None };

    explicit PrivateKeyring(Collection collection) {
        const auto data = scratch_.path() / "data";
        const auto run = scratch_.path() / "run";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(run);
        ::chmod(run.c_str(), 0700);
        const auto socket = scratch_.path() / "bus";
        address_ = "unix:path=" + socket.string();
        // Neither process sees a display (no prompt window) nor the user's own bus or data folder.
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") ||
                text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("XDG_DATA_HOME=") ||
                text.starts_with("XDG_RUNTIME_DIR="))
                continue;
            env.emplace_back(text);
        }
        env.push_back("XDG_DATA_HOME=" + data.string());
        env.push_back("XDG_RUNTIME_DIR=" + run.string());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);

        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, env, nullptr);
        if (bus_ <= 0 || !wait_for([&] { return std::filesystem::exists(socket); })) {
            error_ = "dbus-daemon did not start";
            return;
        }
        std::vector<std::string> keyring{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
        if (collection == Collection::Login) keyring.push_back("--unlock");
        int input[2] = {-1, -1};
        if (::pipe(input) != 0) {
            error_ = "no pipe";
            return;
        }
        keyring_ = spawn(keyring, env, input);
        ::close(input[0]);
        if (collection == Collection::Login) (void)!::write(input[1], "zanfold-test", 12);
        ::close(input[1]);
        if (keyring_ <= 0) {
            error_ = "gnome-keyring-daemon did not start";
            return;
        }
        const std::string probe = "dbus-send --bus=" + address_ +
                                  " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                                  "grep -q 'boolean true'";
        if (!wait_for([&] { return std::system(probe.c_str()) == 0; })) error_ = "no Secret Service on the private bus";
    }

    ~PrivateKeyring() {
        for (pid_t pid : {keyring_, bus_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The value for DBUS_SESSION_BUS_ADDRESS that reaches this keyring.
    const std::string& bus_address() const { return address_; }

    // Whether the two programs are installed.
    static bool available() {
        return std::system(
                   "command -v dbus-daemon >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null "
                   "2>&1 && command -v dbus-send >/dev/null 2>&1") == 0;
    }

private:
    // Starts a program found on PATH with `env`, its stdin from input[0] when given, else /dev/null.
    static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const int* input) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input != nullptr) {
            posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, input[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return failed == 0 ? pid : -1;
    }

    // Polls `done` for up to ten seconds.
    template <typename F>
    static bool wait_for(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    TempDir scratch_;
    std::string address_;
    std::string error_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
};

}  // namespace zanfold::testing
