// Test helpers: a temporary folder and a child process run with piped standard streams.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zanfold::mcp::testing {

// A fresh folder under /tmp (short, so socket paths fit), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessRun {
    std::string out, err;
    std::optional<int> exit_code;  // set when the child exited normally
    std::optional<int> signal;     // set when a signal ended it
    bool timed_out = false;
};

struct ProcessOptions {
    // Environment changes on top of this process's own: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    std::string input;                // written to standard input, which is then closed
    bool close_output_early = false;  // close our end of the child's standard output at once
    std::chrono::milliseconds timeout{60'000};
};

// Runs `argv` to its end and collects what it wrote.
ProcessRun run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// Runs zanfold-mcp itself.
ProcessRun run_mcp(const ProcessOptions& options);

// The full path of `program` found on PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& program);

}  // namespace zanfold::mcp::testing
