// The `pi` child process of an agent block: the running child, its standard
// input fed with command lines, and its standard output and error read as events.
//
// The child and its stream readers live on the shared run time; commands reach it
// through an unbounded channel and events come back on another, which the caller
// drains on the UI thread.
#pragma once

#include "pi_launch.h"
#include "pi_protocol.h"
#include "base/result.h"
#include "rt/channel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zanfold::agent_pi {

// ---- Channels ----

using EventReceiver = rt::UiChannel<PiEvent>::Receiver;
using CommandSender = rt::UiChannel<std::string>::Sender;

// ---- The child ----

struct PiSpawned;

// The handle of one running child. Dropping it closes the command channel (and so
// the child's standard input) and sends SIGTERM unless the child was reaped; it
// never waits.
class PiAgent {
public:
    PiAgent(PiAgent&&) noexcept;
    PiAgent& operator=(PiAgent&&) noexcept;
    ~PiAgent();

    // Starts a child in cwd (on the run time; the caller waits for the start only).
    static Result<PiSpawned> spawn(const std::filesystem::path& cwd, PiSpawnOptions options);

    // Queues the prompt command; fails with "pi writer closed" once the writer ended.
    Result<void> send_prompt(std::string_view text);
    // Queues the abort command; fails with "pi writer closed" once the writer ended.
    Result<void> abort();

    // Ends the child as dropping the handle does, then runs `after` once it has ended (on the run
    // time's thread of the child, or here when there is no child any more). The handle is empty after.
    void stop_then(std::function<void()> after);

    // The child's process id, when the system gave one.
    std::optional<std::uint32_t> pid() const { return pid_; }

    struct Link;  // where the child lives on the run time

private:
    PiAgent(std::optional<std::uint32_t> pid, CommandSender commands, std::shared_ptr<Link> link);
    Result<void> send_line(std::string line);
    void release();

    std::optional<std::uint32_t> pid_;
    CommandSender commands_;
    std::shared_ptr<Link> link_;
};

// A started child: its handle and the receiving end of its events.
struct PiSpawned {
    PiAgent agent;
    EventReceiver events;
};

// ---- Texts ----

inline constexpr std::string_view kWriterClosed = "pi writer closed";

}  // namespace zanfold::agent_pi
