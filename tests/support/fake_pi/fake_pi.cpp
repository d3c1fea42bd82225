// A stand-in for the `pi` coding agent, for tests of the child process, its RPC
// streams and the tool bridge.
//
// Every start appends one JSON line to $PI_FAKE_LOG: {"argv":[...],"cwd":...,"env":{...},
// "env_hex":[...]}, env_hex holding each "NAME=value" entry as hex, byte for byte;
// every standard-input line it reads appends {"stdin":"..."}.
//
// `--list-models P`: prints $PI_FAKE_MODELS_OUT to standard output and
// $PI_FAKE_MODELS_ERR to standard error (C escapes allowed), hangs when
// $PI_FAKE_MODELS_HANG is set, and exits with $PI_FAKE_MODELS_EXIT (default 0).
//
// Otherwise it plays the script in $PI_FAKE_SCRIPT, one directive per line:
//   out JSON      write JSON and a line feed to standard output
//   raw BYTES     write BYTES (C escapes: \n \r \t \\ \xHH) to standard output
//   err BYTES     write BYTES to standard error
//   read          read one standard-input line (exit 0 at its end)
//   echo          a text_delta whose delta is the message of the last prompt read
//   tool JSON     send JSON as one request line to $ZANFOLD_TOOL_SOCK; the reply line
//                 comes back as the text of a tool_execution_end result
//   big N         a text_delta whose delta is N bytes "x"
//   sleep MS      pause
//   exit N        exit with status N
//   signal N      end itself with signal N
//   hang          sleep for ever without reading anything
//   serve         answer every prompt (response, agent_start, echo, agent_end) and
//                 every abort (response) until standard input ends, then exit 0
//   busy MS       answer as pi does while it streams: each prompt's answer is
//                 agent_start, "<prompt>: first half;" , MS milliseconds, " second half",
//                 agent_end; a prompt read while an answer runs is refused ("Agent is
//                 already processing…"), and so is the first prompt read after each
//                 answer's end (pi settles its session after agent_end); every refusal
//                 appends {"refused":...,"while":"answer"|"settling"} to $PI_FAKE_LOG
// Without a script it serves.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes everything; a standard output whose reader has gone ends the fake, as it
// would end pi, while a closed standard error is ignored.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && fd == 2) return;
        if (n <= 0) std::_Exit(0);
        done += static_cast<std::size_t>(n);
    }
}

void log_line(const Json& entry) {
    const char* path = std::getenv("PI_FAKE_LOG");
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, dump(entry) + "\n");
    ::close(fd);
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::mutex output_mutex;  // the answer thread of `busy` writes beside the reader

void emit(const Json& event) {
    std::lock_guard lock(output_mutex);
    write_all(1, dump(event) + "\n");
}

void text_delta(const std::string& delta) {
    emit({{"type", "message_update"}, {"assistantMessageEvent", {{"type", "text_delta"}, {"delta", delta}}}});
}

// Reads one line of standard input (without its line feed); false at its end.
bool read_line(std::string& line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

std::string last_prompt;

bool read_command(std::string& line) {
    if (!read_line(line)) return false;
    log_line({{"stdin", line}});
    const Json command = Json::parse(line, nullptr, false);
    if (command.is_object() && command.value("type", "") == "prompt") last_prompt = command.value("message", "");
    return true;
}

std::string call_tool(const std::string& request) {
    const char* path = std::getenv("ZANFOLD_TOOL_SOCK");
    if (path == nullptr) return "no ZANFOLD_TOOL_SOCK";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::string("connect failed: ") + std::strerror(errno);
    }
    write_all(fd, request + "\n");
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

void serve() {
    std::string line;
    while (read_command(line)) {
        const Json command = Json::parse(line, nullptr, false);
        const std::string type = command.is_object() ? command.value("type", "") : "";
        if (type == "prompt") {
            emit({{"type", "response"}, {"command", "prompt"}, {"success", true}});
            emit({{"type", "agent_start"}});
            text_delta(last_prompt);
            emit({{"type", "agent_end"}});
        } else if (type == "abort") {
            emit({{"type", "response"}, {"command", "abort"}, {"success", true}});
        } else {
            emit({{"type", "response"}, {"command", "parse"}, {"success", false}, {"error", "unknown command"}});
        }
    }
    std::exit(0);
}

void busy(long answer_ms) {
    std::atomic<bool> answering{false};
    bool settling = false;  // the first prompt after an answer's end is refused
    std::thread answer;
    std::string line;
    while (read_command(line)) {
        const Json command = Json::parse(line, nullptr, false);
        if (!command.is_object() || command.value("type", "") != "prompt") {
            emit({{"type", "response"},
                  {"command", command.is_object() ? command.value("type", "") : ""},
                  {"success", true}});
            continue;
        }
        const std::string message = command.value("message", "");
        if (answering || settling) {
            const bool during_answer = answering;
            log_line({{"refused", message}, {"while", during_answer ? "answer" : "settling"}});
            if (!during_answer) settling = false;
            emit({{"type", "response"},
                  {"command", "prompt"},
                  {"success", false},
                  {"error",
                   "Agent is already processing. Specify streamingBehavior ('steer' or 'followUp') to "
                   "queue the message."}});
            continue;
        }
        if (answer.joinable()) answer.join();
        answering = true;
        settling = true;
        emit({{"type", "response"}, {"command", "prompt"}, {"success", true}});
        answer = std::thread([&answering, message, answer_ms] {
            emit({{"type", "agent_start"}});
            text_delta(message + ": first half;");
            std::this_thread::sleep_for(std::chrono::milliseconds(answer_ms));
            text_delta(" second half");
            answering = false;
            emit({{"type", "agent_end"}});
        });
    }
    if (answer.joinable()) answer.join();
    std::exit(0);
}

void run_directive(const std::string& directive) {
    const std::size_t space = directive.find(' ');
    const std::string verb = directive.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : directive.substr(space + 1);
    std::string line;
    if (verb == "out") write_all(1, rest + "\n");
    else if (verb == "raw") write_all(1, unescape(rest));
    else if (verb == "err") write_all(2, unescape(rest));
    else if (verb == "read") {
        if (!read_command(line)) std::exit(0);
    } else if (verb == "echo") text_delta(last_prompt);
    else if (verb == "tool") {
        std::string reply = call_tool(rest);
        if (!reply.empty() && reply.back() == '\n') reply.pop_back();
        emit({{"type", "tool_execution_end"},
              {"toolCallId", "bridge"},
              {"result", {{"content", Json::array({{{"type", "text"}, {"text", reply}}})}}},
              {"isError", false}});
    } else if (verb == "big") text_delta(std::string(std::stoul(rest), 'x'));
    else if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    else if (verb == "exit") std::exit(std::stoi(rest));
    else if (verb == "signal") {
        std::signal(std::stoi(rest), SIG_DFL);
        std::raise(std::stoi(rest));
    } else if (verb == "hang") {
        for (;;) ::pause();
    } else if (verb == "serve") serve();
    else if (verb == "busy") busy(std::stol(rest));
}

void log_start(int argc, char** argv) {
    Json entry;
    entry["argv"] = Json::array();
    for (int i = 0; i < argc; ++i) entry["argv"].push_back(argv[i]);
    char cwd[4096];
    entry["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    entry["env"] = Json::object();
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string pair(*variable);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) entry["env"][pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    // JSON text cannot carry bytes that are not UTF-8; hex keeps every entry exact.
    entry["env_hex"] = Json::array();
    for (char** variable = environ; *variable != nullptr; ++variable) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const char* c = *variable; *c != '\0'; ++c) {
            hex += kDigits[static_cast<unsigned char>(*c) >> 4];
            hex += kDigits[static_cast<unsigned char>(*c) & 0xF];
        }
        entry["env_hex"].push_back(hex);
    }
    log_line(entry);
}

const char* env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    log_start(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--list-models") continue;
        write_all(1, unescape(env_or("PI_FAKE_MODELS_OUT", "")));
        write_all(2, unescape(env_or("PI_FAKE_MODELS_ERR", "")));
        if (std::getenv("PI_FAKE_MODELS_HANG") != nullptr) {
            for (;;) ::pause();
        }
        return std::atoi(env_or("PI_FAKE_MODELS_EXIT", "0"));
    }
    const char* script = std::getenv("PI_FAKE_SCRIPT");
    if (script == nullptr) serve();
    std::ifstream in(script);
    std::string directive;
    while (std::getline(in, directive)) {
        if (!directive.empty()) run_directive(directive);
    }
    return 0;
}
