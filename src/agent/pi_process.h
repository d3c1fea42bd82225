// The `pi` child process of an agent block: finding the executable, its command
// line and environment, the streams that carry its RPC protocol (one JSON command
// line in, one JSON event line out), and the model listing `pi --list-models`.
//
// The child and its stream readers live on the shared run time; commands reach it
// through an unbounded channel and events come back on another, which the caller
// drains on the UI thread.
#pragma once

#include "json/json.h"
#include "base/result.h"
#include "rt/channel.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zanfold::agent_pi {

// ---- Start options ----

// Everything that varies between starts of a child.
struct PiSpawnOptions {
  std::optional<std::filesystem::path> program;  // absent: resolve_pi_binary(), else the bare "pi"
  std::optional<std::string> provider;           // "--provider"
  std::optional<std::string> model;              // "--model"
  std::optional<std::string> api_key;            // handed over in the provider's key variable only
  bool no_extensions = false;                    // "--no-extensions"
  bool no_skills = false;                        // "--no-skills"
  bool no_session = false;                       // "--no-session"
  bool restrict_tools = false;                   // "--tools" with kRestrictedTools
  std::vector<std::filesystem::path> extensions;  // "--extension" each
  std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment
  std::optional<std::filesystem::path> session_dir;      // created if missing; "--session-dir"
  bool continue_session = false;                          // "--continue"
};

// The tool list of a read-only block, passed as one argument.
inline constexpr std::string_view kRestrictedTools =
    "read,bash,grep,glob,read_canvas,read_block,open_file,open_diff,add_comment";

// ---- Events ----

// One event read from the child.
struct PiEvent {
  struct Response { bool success = false; std::optional<std::string> error; };  // "response"
  struct AgentStart {};
  struct AgentEnd {};
  struct TurnStart {};
  struct TurnEnd {};
  struct MessageStart {};
  struct MessageEnd {};
  struct TextStart {};                                  // inner "text_start"
  struct TextDelta { std::string delta; };              // inner "text_delta"
  struct TextEnd { std::string content; };              // inner "text_end"
  struct ThinkingStart {};                              // inner "thinking_start" / "reasoning_start"
  struct ThinkingDelta { std::string delta; };          // inner "thinking_delta" / "reasoning_delta"
  struct ThinkingEnd { std::string content; };          // inner "thinking_end" / "reasoning_end"
  struct Done {};                                       // inner "done"
  struct ToolStart { std::string call_id; std::string name; json::Value args; };  // "tool_execution_start"
  struct ToolUpdate { std::string call_id; std::string output; };                 // "tool_execution_update"
  struct ToolEnd { std::string call_id; std::string output; bool is_error = false; };  // "tool_execution_end"
  struct Stderr { std::string line; };                  // one line of standard error
  struct Exited { std::optional<std::int32_t> code; };  // the child ended; no code when a signal ended it
  struct Other {};                                      // any other line

  std::variant<Response, AgentStart, AgentEnd, TurnStart, TurnEnd, MessageStart, MessageEnd, TextStart, TextDelta,
               TextEnd, ThinkingStart, ThinkingDelta, ThinkingEnd, Done, ToolStart, ToolUpdate, ToolEnd, Stderr,
               Exited, Other>
      value;
};

using EventReceiver = rt::UiChannel<PiEvent>::Receiver;
using CommandSender = rt::UiChannel<std::string>::Sender;

// ---- Protocol ----

// The event of one standard-output line (without its line feed); none when the
// line is not JSON or has no string "type" (the reader sends `Other` then).
std::optional<PiEvent> parse_frame(std::string_view line);

// The "text" items of value's "content" array joined by line feeds; none when
// "content" is missing or not an array.
std::optional<std::string> extract_content_text(const json::Value& value);

// The prompt command line: {"type":"prompt","message":...} and a line feed.
std::string prompt_line(std::string_view text);
// The abort command line: {"type":"abort"} and a line feed.
std::string abort_line();

// ---- Finding pi ----

// The first "pi" found: a regular file in an absolute PATH entry; else, with a
// UTF-8 HOME, a fixed location or a Node version manager's bin folder.
std::optional<std::filesystem::path> resolve_pi_binary();

// The variable that carries a provider's API key ("anthropic" → "ANTHROPIC_API_KEY";
// unknown ids: upper-cased, non-alphanumerics as "_", then "_API_KEY").
std::string provider_api_key_env(std::string_view provider_id);

// ---- Finding the canvas-tools extension ----

// The script's path below an extensions folder.
inline constexpr std::string_view kExtensionFile = "pi-extensions/zanfold-tools.ts";

// The canvas-tools script, the first that exists: ZANFOLD_PI_EXT, then beside
// executable_dir E "E/../share/zanfold/pi-extensions/…" (installed) and
// "E/pi-extensions/…" (a build tree). Never a project's own copy: code in a
// cloned repository must not run unasked. Paths are passed on as built.
std::optional<std::filesystem::path> resolve_pi_extension(const std::optional<std::filesystem::path>& executable_dir);
// The folder of the running executable, when the system tells it.
std::optional<std::filesystem::path> executable_dir();

// ---- Command line and environment ----

// The program and arguments of a start, in their fixed order (no API key among them).
struct PiCommandLine {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};
PiCommandLine pi_command_line(const PiSpawnOptions& options);

// A process environment as name/value pairs in order.
using Environment = std::vector<std::pair<std::string, std::string>>;
// The child's environment: inherited, then the options' pairs, the key variable,
// and PATH led by the program's folder.
Environment pi_environment(Environment inherited, const PiSpawnOptions& options,
                           const std::filesystem::path& program);
// This process's environment.
Environment current_environment();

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

// ---- Model listing ----

// Longest a `pi --list-models` may run before it is ended and the listing fails.
inline constexpr std::chrono::milliseconds kListModelsTimeout{30000};

// The model names of "<provider> <model> ..." lines of both outputs, each once, in
// order. Never empty on success.
std::vector<std::string> parse_model_lines(std::string_view provider, std::string_view combined_output);

// The outcome of one listing: the model names, or why there are none.
using ModelList = Result<std::vector<std::string>>;
using ModelListSender = rt::OneShot<ModelList>::Sender;
using ModelListReceiver = rt::OneShot<ModelList>::Receiver;

// Starts `pi --list-models <provider>` on the run time (key in its variable,
// standard input empty); the outcome arrives on the receiver. A child that runs
// past timeout is killed and the listing fails.
ModelListReceiver list_models(std::string_view provider, const std::optional<std::string>& api_key,
                              std::chrono::milliseconds timeout = kListModelsTimeout);

// ---- Texts ----

inline constexpr std::string_view kWriterClosed = "pi writer closed";

}  // namespace zanfold::agent_pi
