#include "pi_process.h"

#include "base/env.h"
#include "base/logging.h"
#include "rt/runtime.h"
#include "base/text.h"
#include "model/comment_lines.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace zanfold::agent_pi {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zanfold::agent_pi";
constexpr std::size_t kLineBufferBytes = 8192;

// ---- Reading lines ----

// The "type" of a line: the only key read on the first pass.
struct Envelope {
  std::string type;
};

constexpr auto json_schema(json::Tag<Envelope>) {
  return json::record<Envelope>("Envelope", json::required("type", &Envelope::type));
}

// A text member, or empty text when it is missing or not a string.
std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// A boolean member, or false when it is missing or not a boolean.
bool flag_of(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_bool() && member->as_bool();
}

// A member as it is, or null when it is missing.
json::Value value_of(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr ? *member : json::Value();
}

PiEvent event(auto variant) { return PiEvent{std::move(variant)}; }

// The inner event of a "message_update"; none without a usable inner "type".
std::optional<PiEvent> parse_message_update(const json::Value& frame) {
  const json::Value* inner = frame.find("assistantMessageEvent");
  if (inner == nullptr) return std::nullopt;
  const json::Value* type = inner->find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string& name = type->as_string();
  if (name == "text_start") return event(PiEvent::TextStart{});
  if (name == "text_delta") return event(PiEvent::TextDelta{text_of(*inner, "delta")});
  if (name == "text_end") return event(PiEvent::TextEnd{text_of(*inner, "content")});
  if (name == "thinking_start" || name == "reasoning_start") return event(PiEvent::ThinkingStart{});
  if (name == "thinking_delta" || name == "reasoning_delta") {
    return event(PiEvent::ThinkingDelta{text_of(*inner, "delta")});
  }
  if (name == "thinking_end" || name == "reasoning_end") {
    return event(PiEvent::ThinkingEnd{text_of(*inner, "content")});
  }
  if (name == "done") return event(PiEvent::Done{});
  return event(PiEvent::Other{});
}

// Splits a growing byte buffer into lines at line feeds, searching each byte once.
class LineSplitter {
 public:
  LineSplitter() { buffer_.reserve(kLineBufferBytes); }
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next complete line without its line feed; false when none is complete.
  bool next(std::string& line) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline == std::string::npos) {
      scanned_ = buffer_.size();
      return false;
    }
    line.assign(buffer_, 0, newline);
    buffer_.erase(0, newline + 1);
    scanned_ = 0;
    return true;
  }
  // What is left once the stream ended (a last line without a line feed).
  bool rest(std::string& line) {
    if (buffer_.empty()) return false;
    line.swap(buffer_);
    buffer_.clear();
    scanned_ = 0;
    return true;
  }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;
};

// ---- Environment ----

void set_variable(Environment& environment, std::string_view name, std::string value) {
  for (auto& [key, existing] : environment) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  environment.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> variable(const Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return value;
  }
  return std::nullopt;
}

QProcessEnvironment to_qt(const Environment& environment) {
  QProcessEnvironment out;
  for (const auto& [name, value] : environment) {
    out.insert(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())),
               QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size())));
  }
  return out;
}

// The absolute entries of a PATH value; relative and empty ones name folders that
// depend on the working directory and are never searched.
QStringList absolute_path_entries(const std::optional<std::string>& path_value) {
  QStringList folders;
  if (!path_value) return folders;
  std::string_view rest = *path_value;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      folders << QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(entry.size()));
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::string> raw_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string os_error_text(int error) { return std::strerror(error); }

// The program QProcess is given: a name without a folder is looked up in the
// absolute PATH entries only.
Result<QString> executable_for(const fs::path& program) {
  const std::string name = program.string();
  if (name.find('/') != std::string::npos) return QString::fromStdString(name);
  const QStringList folders = absolute_path_entries(raw_variable("PATH"));
  // An empty list would make Qt search the whole PATH.
  const QString found = folders.isEmpty() ? QString() : QStandardPaths::findExecutable(QString::fromStdString(name), folders);
  if (found.isEmpty()) return fail(os_error_text(ENOENT));
  return found;
}

}  // namespace

// ---- Protocol ----

std::optional<PiEvent> parse_frame(std::string_view line) {
  auto envelope = json::from_text<Envelope>(line);
  if (!envelope) return std::nullopt;
  auto parsed = json::parse_value(line);
  if (!parsed) return std::nullopt;
  const json::Value& frame = *parsed;
  const std::string& type = envelope->type;
  if (type == "response") {
    std::optional<std::string> error;
    if (const json::Value* member = frame.find("error"); member != nullptr && member->is_string()) {
      error = member->as_string();
    }
    return event(PiEvent::Response{flag_of(frame, "success"), std::move(error)});
  }
  if (type == "agent_start") return event(PiEvent::AgentStart{});
  if (type == "agent_end") return event(PiEvent::AgentEnd{});
  if (type == "turn_start") return event(PiEvent::TurnStart{});
  if (type == "turn_end") return event(PiEvent::TurnEnd{});
  if (type == "message_start") return event(PiEvent::MessageStart{});
  if (type == "message_end") return event(PiEvent::MessageEnd{});
  if (type == "message_update") return parse_message_update(frame);
  if (type == "tool_execution_start") {
    return event(PiEvent::ToolStart{text_of(frame, "toolCallId"), text_of(frame, "toolName"), value_of(frame, "args")});
  }
  if (type == "tool_execution_update") {
    return event(PiEvent::ToolUpdate{text_of(frame, "toolCallId"),
                                     extract_content_text(value_of(frame, "partialResult")).value_or("")});
  }
  if (type == "tool_execution_end") {
    return event(PiEvent::ToolEnd{text_of(frame, "toolCallId"),
                                  extract_content_text(value_of(frame, "result")).value_or(""),
                                  flag_of(frame, "isError")});
  }
  return event(PiEvent::Other{});
}

std::optional<std::string> extract_content_text(const json::Value& value) {
  const json::Value* content = value.find("content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  std::string text;
  for (const json::Value& item : content->as_array()) {
    const json::Value* type = item.find("type");
    const json::Value* piece = item.find("text");
    if (type == nullptr || !type->is_string() || type->as_string() != "text") continue;
    if (piece == nullptr || !piece->is_string()) continue;
    if (!text.empty()) text += '\n';
    text += piece->as_string();
  }
  return text;
}

namespace {

// A command as one compact JSON line with its line feed.
std::string command_line(const json::Value& command) {
  std::string line;
  line.reserve(128);
  json::append_compact(line, command);
  line += '\n';
  return line;
}

}  // namespace

std::string prompt_line(std::string_view text) {
  json::Value command = json::Value::object();
  command.set("type", "prompt");
  command.set("message", text);
  return command_line(command);
}

std::string abort_line() {
  json::Value command = json::Value::object();
  command.set("type", "abort");
  return command_line(command);
}

// ---- Finding pi ----

std::optional<fs::path> resolve_pi_binary() {
  std::error_code error;
  for (const QString& folder : absolute_path_entries(raw_variable("PATH"))) {
    const fs::path candidate = fs::path(folder.toStdString()) / "pi";
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  const auto home = env::get("HOME");
  if (!home) return std::nullopt;
  for (const fs::path& candidate : {fs::path("/opt/homebrew/bin/pi"), fs::path("/usr/local/bin/pi"),
                                    fs::path(*home + "/.local/bin/pi")}) {
    if (fs::exists(candidate, error)) return candidate;
  }
  const fs::path versions = *home + "/.nvm/versions/node";
  fs::directory_iterator entries(versions, fs::directory_options::skip_permission_denied, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::path candidate = entries->path() / "bin" / "pi";
    std::error_code ignored;
    if (fs::exists(candidate, ignored)) return candidate;
  }
  return std::nullopt;
}

std::string provider_api_key_env(std::string_view provider_id) {
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"anthropic", "ANTHROPIC_API_KEY"},
      {"openai", "OPENAI_API_KEY"},
      {"azure-openai-responses", "AZURE_OPENAI_API_KEY"},
      {"google", "GEMINI_API_KEY"},
      {"groq", "GROQ_API_KEY"},
      {"cerebras", "CEREBRAS_API_KEY"},
      {"xai", "XAI_API_KEY"},
      {"openrouter", "OPENROUTER_API_KEY"},
      {"vercel-ai-gateway", "AI_GATEWAY_API_KEY"},
      {"zai", "ZAI_API_KEY"},
      {"mistral", "MISTRAL_API_KEY"},
      {"minimax", "MINIMAX_API_KEY"},
      {"minimax-cn", "MINIMAX_CN_API_KEY"},
      {"huggingface", "HF_TOKEN"},
      {"opencode", "OPENCODE_API_KEY"},
      {"opencode-go", "OPENCODE_API_KEY"},
      {"kimi-coding", "KIMI_API_KEY"},
      {"fireworks", "FIREWORKS_API_KEY"},
      {"deepseek", "DEEPSEEK_API_KEY"},
      {"together", "TOGETHER_API_KEY"},
      {"xiaomi", "XIAOMI_API_KEY"},
  };
  for (const auto& [id, name] : kKnown) {
    if (id == provider_id) return std::string(name);
  }
  // Full Unicode upper-casing first ("ß" becomes "SS"), then one "_" per other character.
  const std::u32string upper = text::code_points(text::from_qstring(text::to_qstring(text::from_utf8_lossy(provider_id)).toUpper()));
  std::string name;
  for (const char32_t c : upper) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    name += alphanumeric ? static_cast<char>(c) : '_';
  }
  return name + "_API_KEY";
}

// ---- Finding the canvas-tools extension ----

std::optional<fs::path> resolve_pi_extension(const std::optional<fs::path>& executable_dir) {
  std::vector<fs::path> candidates;
  if (const char* named = std::getenv("ZANFOLD_PI_EXT")) candidates.emplace_back(named);
  if (executable_dir && !executable_dir->empty()) {
    candidates.push_back(*executable_dir / "../share/zanfold" / kExtensionFile);
    candidates.push_back(*executable_dir / kExtensionFile);
  }
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (!candidate.empty() && fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

// ---- Command line and environment ----

PiCommandLine pi_command_line(const PiSpawnOptions& options) {
  PiCommandLine line;
  if (options.program) {
    line.program = *options.program;
  } else if (auto found = resolve_pi_binary()) {
    line.program = *found;
  } else {
    line.program = "pi";
  }
  auto& args = line.arguments;
  args = {"--mode", "rpc"};
  if (options.provider) args.insert(args.end(), {"--provider", *options.provider});
  if (options.model) args.insert(args.end(), {"--model", *options.model});
  if (options.no_extensions) args.emplace_back("--no-extensions");
  if (options.no_skills) args.emplace_back("--no-skills");
  if (options.no_session) args.emplace_back("--no-session");
  if (options.restrict_tools) args.insert(args.end(), {"--tools", std::string(kRestrictedTools)});
  for (const fs::path& extension : options.extensions) args.insert(args.end(), {"--extension", extension.string()});
  if (options.session_dir) args.insert(args.end(), {"--session-dir", options.session_dir->string()});
  if (options.continue_session) args.emplace_back("--continue");
  return line;
}

Environment pi_environment(Environment inherited, const PiSpawnOptions& options, const fs::path& program) {
  const std::optional<std::string> inherited_path = variable(inherited, "PATH");
  Environment environment = std::move(inherited);
  for (const auto& [name, value] : options.env) set_variable(environment, name, value);
  if (options.api_key && !text::is_blank(*options.api_key) && options.provider) {
    set_variable(environment, provider_api_key_env(*options.provider), *options.api_key);
  }
  const std::string folder = program.parent_path().string();
  if (!folder.empty()) {
    set_variable(environment, "PATH",
                 inherited_path && !inherited_path->empty() ? folder + ":" + *inherited_path : folder);
  }
  return environment;
}

Environment current_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
  }
  return environment;
}

// ---- The child ----

class PiProcess;

// Shared between the handle and the child's object; read and written only on the
// run-time thread the child lives on.
struct PiAgent::Link {
  rt::Executor where;
  PiProcess* process = nullptr;  // null once the object is gone
  bool reaped = false;           // the waiter saw the child end
};

// The child and its four streams, on one run-time thread; it deletes itself once
// the child has ended and its output has been read.
class PiProcess : public QObject {
 public:
  PiProcess(std::shared_ptr<PiAgent::Link> link, rt::UiChannel<std::string>::Receiver commands,
            const rt::UiChannel<PiEvent>::Sender& events)
      : link_(std::move(link)),
        commands_(std::move(commands)),
        stdout_events_(events),
        stderr_events_(events),
        exit_events_(events) {
    link_->process = this;
    child_.setParent(this);
    QObject::connect(&child_, &QProcess::readyReadStandardOutput, this, [this] { read_stdout(); });
    QObject::connect(&child_, &QProcess::readyReadStandardError, this, [this] { read_stderr(); });
    QObject::connect(&child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error == QProcess::WriteError) end_writer();
    });
    QObject::connect(&child_, &QProcess::finished, this,
                     [this](int code, QProcess::ExitStatus status) { on_finished(code, status); });
  }
  ~PiProcess() override {
    link_->process = nullptr;
    child_.setParent(nullptr);
  }

  QProcess& child() { return child_; }

  // The stdin writer: wakes on every command and when the last sender is gone.
  void start_writer() {
    auto link = link_;
    commands_.set_waker([link] {
      link->where.post([link] {
        if (link->process != nullptr) link->process->write_commands();
      });
    });
    write_commands();
  }

  // SIGTERM, unless the waiter already reaped the child.
  void terminate() {
    if (!link_->reaped && child_.state() != QProcess::NotRunning) child_.terminate();
  }

 private:
  void write_commands() {
    if (writer_ended_) return;
    std::optional<std::string> line;
    for (;;) {
      switch (commands_.try_recv(line)) {
        case rt::UiChannel<std::string>::Receiver::Poll::Value:
          if (child_.write(line->data(), static_cast<qint64>(line->size())) <= 0) return end_writer();
          break;
        case rt::UiChannel<std::string>::Receiver::Poll::Empty:
          return;
        case rt::UiChannel<std::string>::Receiver::Poll::Closed:
          return end_writer();
      }
    }
  }

  // Later commands fail with "pi writer closed"; the child's standard input closes
  // once what was written reached it.
  void end_writer() {
    if (writer_ended_) return;
    writer_ended_ = true;
    commands_.close();
    if (child_.state() != QProcess::NotRunning) child_.closeWriteChannel();
  }

  void read_stdout() {
    if (!stdout_events_open_) return;
    const QByteArray bytes = child_.readAllStandardOutput();
    stdout_lines_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::string line;
    while (stdout_events_open_ && stdout_lines_.next(line)) stdout_line(line);
  }

  void stdout_line(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::string line = text::from_utf8_lossy(bytes);
    auto parsed = parse_frame(line);
    if (!stdout_events_.send(parsed ? std::move(*parsed) : PiEvent{PiEvent::Other{}})) end_stdout();
  }

  void end_stdout() {
    if (!stdout_events_open_) return;
    stdout_events_open_ = false;
    stdout_events_.reset();
    if (child_.state() != QProcess::NotRunning) child_.closeReadChannel(QProcess::StandardOutput);
  }

  void read_stderr() {
    if (!stderr_events_open_) return;
    const QByteArray bytes = child_.readAllStandardError();
    stderr_lines_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::string line;
    while (stderr_events_open_ && stderr_lines_.next(line)) stderr_line(line);
  }

  // A line that is not UTF-8 ends the stderr reader; its pipe closes with it.
  void stderr_line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::is_valid_utf8(line) || !stderr_events_.send(PiEvent{PiEvent::Stderr{std::move(line)}})) end_stderr();
  }

  void end_stderr() {
    if (!stderr_events_open_) return;
    stderr_events_open_ = false;
    stderr_events_.reset();
    if (child_.state() != QProcess::NotRunning) child_.closeReadChannel(QProcess::StandardError);
  }

  // The waiter: the last output is read, then the end is reported once.
  void on_finished(int code, QProcess::ExitStatus status) {
    link_->reaped = true;
    read_stdout();
    read_stderr();
    std::string rest;
    if (stdout_events_open_ && stdout_lines_.rest(rest)) stdout_line(rest);
    if (stderr_events_open_ && stderr_lines_.rest(rest)) stderr_line(rest);
    end_stdout();
    end_stderr();
    end_writer();  // before the end is reported, so commands after it fail at once
    std::optional<std::int32_t> exit_code;
    if (status == QProcess::NormalExit) exit_code = code;
    exit_events_.send(PiEvent{PiEvent::Exited{exit_code}});
    exit_events_.reset();
    deleteLater();
  }

  std::shared_ptr<PiAgent::Link> link_;
  QProcess child_;
  rt::UiChannel<std::string>::Receiver commands_;
  bool writer_ended_ = false;
  rt::UiChannel<PiEvent>::Sender stdout_events_;
  rt::UiChannel<PiEvent>::Sender stderr_events_;
  rt::UiChannel<PiEvent>::Sender exit_events_;
  bool stdout_events_open_ = true;
  bool stderr_events_open_ = true;
  LineSplitter stdout_lines_;
  LineSplitter stderr_lines_;
};

PiAgent::PiAgent(std::optional<std::uint32_t> pid, CommandSender commands, std::shared_ptr<Link> link)
    : pid_(pid), commands_(std::move(commands)), link_(std::move(link)) {}

PiAgent::PiAgent(PiAgent&& other) noexcept
    : pid_(other.pid_), commands_(std::move(other.commands_)), link_(std::move(other.link_)) {}

PiAgent& PiAgent::operator=(PiAgent&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    commands_ = std::move(other.commands_);
    link_ = std::move(other.link_);
  }
  return *this;
}

PiAgent::~PiAgent() { release(); }

void PiAgent::release() {
  commands_.reset();  // the writer closes the child's standard input
  if (!link_) return;
  auto link = std::move(link_);
  const rt::Executor where = link->where;
  where.post([link] {
    if (link->process != nullptr) link->process->terminate();
  });
}

Result<void> PiAgent::send_line(std::string line) {
  if (!commands_.send(std::move(line))) return fail(kWriterClosed);
  return ok();
}

Result<void> PiAgent::send_prompt(std::string_view text) { return send_line(prompt_line(text)); }

Result<void> PiAgent::abort() { return send_line(abort_line()); }

Result<PiSpawned> PiAgent::spawn(const fs::path& cwd, PiSpawnOptions options) {
  return llm::RUNTIME->block_on([&]() -> Result<PiSpawned> {
    const PiCommandLine line = pi_command_line(options);
    auto executable = executable_for(line.program);
    if (!executable) return fail(executable.error());
    if (options.session_dir) {
      std::error_code ignored;  // a folder that cannot be made is still passed on
      fs::create_directories(*options.session_dir, ignored);
    }

    auto link = std::make_shared<Link>();
    link->where = llm::RUNTIME->current_worker();
    auto [commands_tx, commands_rx] = rt::UiChannel<std::string>::create();
    auto [events_tx, events_rx] = rt::UiChannel<PiEvent>::create();
    auto* process = new PiProcess(link, std::move(commands_rx), events_tx);
    events_tx.reset();  // the channel closes once the three readers are done

    QProcess& child = process->child();
    QStringList arguments;
    for (const std::string& argument : line.arguments) arguments << QString::fromStdString(argument);
    child.setProgram(*executable);
    child.setArguments(arguments);
    child.setWorkingDirectory(QString::fromStdString(cwd.string()));
    child.setProcessEnvironment(to_qt(pi_environment(current_environment(), options, line.program)));
    child.start(QIODevice::ReadWrite);
    if (!child.waitForStarted(-1)) {
      std::string error = child.errorString().toStdString();
      delete process;
      return fail(std::move(error));
    }
    const qint64 pid = child.processId();
    process->start_writer();
    std::optional<std::uint32_t> known_pid;
    if (pid > 0) known_pid = static_cast<std::uint32_t>(pid);
    return PiSpawned{PiAgent(known_pid, std::move(commands_tx), std::move(link)), std::move(events_rx)};
  });
}

// ---- Model listing ----

std::vector<std::string> parse_model_lines(std::string_view provider, std::string_view combined_output) {
  std::vector<std::string> models;
  for (const std::string_view line : zanfold::comments::split_lines(combined_output)) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (words.size() < 2 && at < line.size()) {
      while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      const std::size_t start = at;
      while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      if (at > start) words.push_back(line.substr(start, at - start));
    }
    if (words.size() < 2 || words[0] != provider) continue;
    if (std::find(models.begin(), models.end(), words[1]) == models.end()) models.emplace_back(words[1]);
  }
  return models;
}

namespace {

// The first three lines of a text joined with " | ".
std::string first_lines(std::string_view text) {
  std::string out;
  for (int line = 0; line < 3 && !text.empty(); ++line) {
    const std::size_t newline = text.find('\n');
    if (line > 0) out += " | ";
    out += text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return out;
}

// One `pi --list-models` run on a run-time thread; it answers once and deletes itself.
class ModelListing : public QObject {
 public:
  ModelListing(std::string provider, std::chrono::milliseconds timeout, ModelListSender reply)
      : provider_(std::move(provider)), reply_(std::move(reply)) {
    child_.setParent(this);
    deadline_.setParent(this);
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, this, [this, timeout] { on_timeout(timeout); });
    QObject::connect(&child_, &QProcess::finished, this, [this] { on_finished(); });
    QObject::connect(&child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) answer(fail(fmt::format("pi --list-models: {}", child_.errorString().toStdString())));
    });
    deadline_.start(timeout);
  }
  ~ModelListing() override {
    child_.setParent(nullptr);
    deadline_.setParent(nullptr);
  }

  QProcess& child() { return child_; }

  // Sends the outcome once; the object goes with the next turn of the event loop.
  void answer(ModelList result) {
    if (answered_) return;
    answered_ = true;
    deadline_.stop();
    reply_.send(std::move(result));
    deleteLater();
  }

 private:
  void on_timeout(std::chrono::milliseconds timeout) {
    if (answered_) return;
    log::warn(kTarget, "pi --list-models did not finish in time; ended it",
              {{"provider", provider_}, {"timeout_ms", static_cast<std::int64_t>(timeout.count())}});
    QObject::disconnect(&child_, nullptr, this, nullptr);
    child_.kill();
    child_.waitForFinished(1000);  // reaps the child, which SIGKILL ends at once
    answer(fail(fmt::format("pi --list-models: no answer within {} ms", timeout.count())));
  }

  void on_finished() {
    if (answered_) return;
    const QByteArray out = child_.readAllStandardOutput();
    const QByteArray err = child_.readAllStandardError();
    const std::string stderr_text =
        text::from_utf8_lossy(std::string_view(err.constData(), static_cast<std::size_t>(err.size())));
    const std::string combined =
        text::from_utf8_lossy(std::string_view(out.constData(), static_cast<std::size_t>(out.size()))) + "\n" +
        stderr_text;
    auto models = parse_model_lines(provider_, combined);
    if (models.empty()) {
      const std::string status = child_.exitStatus() == QProcess::NormalExit
                                     ? fmt::format("exit status: {}", child_.exitCode())
                                     : std::string("ended by a signal");
      log::warn(kTarget, "pi --list-models returned no models",
                {{"provider", provider_}, {"status", status}, {"stdout", first_lines(combined)},
                 {"stderr", first_lines(stderr_text)}});
      return answer(fail("pi --list-models returned no models"));
    }
    answer(std::move(models));
  }

  std::string provider_;
  ModelListSender reply_;
  QProcess child_;
  QTimer deadline_;
  bool answered_ = false;
};

}  // namespace

ModelListReceiver list_models(std::string_view provider, const std::optional<std::string>& api_key,
                              std::chrono::milliseconds timeout) {
  auto [reply_tx, reply_rx] = rt::OneShot<ModelList>::create();
  PiSpawnOptions options;
  options.provider = std::string(provider);
  options.api_key = api_key;
  auto reply = std::make_shared<ModelListSender>(std::move(reply_tx));
  llm::RUNTIME->spawn([options = std::move(options), timeout, reply] {
    const fs::path program = resolve_pi_binary().value_or("pi");
    auto executable = executable_for(program);
    if (!executable) {
      reply->send(fail(fmt::format("pi --list-models: {}", executable.error())));
      return;
    }
    auto* listing = new ModelListing(*options.provider, timeout, std::move(*reply));
    QProcess& child = listing->child();
    child.setProgram(*executable);
    child.setArguments({QStringLiteral("--list-models"), QString::fromStdString(*options.provider)});
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessEnvironment(to_qt(pi_environment(current_environment(), options, program)));
    child.start(QIODevice::ReadOnly);
  });
  return std::move(reply_rx);
}

}  // namespace zanfold::agent_pi
