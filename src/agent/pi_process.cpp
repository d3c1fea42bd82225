#include "pi_process.h"

#include "rt/runtime.h"
#include "base/text.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <system_error>
#include <utility>

namespace zanfold::agent_pi {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLineBufferBytes = 8192;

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

}  // namespace

// ---- The child ----

class PiProcess;

// Shared between the handle and the child's object; read and written only on the
// run-time thread the child lives on.
struct PiAgent::Link {
    rt::Executor where;
    PiProcess* process = nullptr;     // null once the object is gone
    bool reaped = false;              // the waiter saw the child end
    bool stopped = false;             // SIGTERM was sent because the handle was dropped
    std::function<void()> after_end;  // run here once the child has ended (PiAgent::stop_then)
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
        if (!link_->reaped && child_.state() != QProcess::NotRunning) {
            link_->stopped = true;
            child_.terminate();
        }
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
                case rt::UiChannel<std::string>::Receiver::Poll::Empty: return;
                case rt::UiChannel<std::string>::Receiver::Poll::Closed: return end_writer();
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
        // Qt gives the signal's number as the exit code of a child a signal ended.
        PiEvent::Exited exited;
        if (status == QProcess::NormalExit) {
            exited.code = code;
        } else if (code > 0) {
            exited.signal = code;
        }
        exited.stopped = link_->stopped;
        exit_events_.send(PiEvent{std::move(exited)});
        exit_events_.reset();
        if (link_->after_end) std::exchange(link_->after_end, nullptr)();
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

void PiAgent::stop_then(std::function<void()> after) {
    commands_.reset();  // the writer closes the child's standard input
    if (!link_) return after();
    auto link = std::move(link_);
    const rt::Executor where = link->where;
    const bool posted = where.post([link, after]() mutable {
        if (link->process != nullptr && !link->reaped && link->process->child().state() != QProcess::NotRunning) {
            link->after_end = std::move(after);
            link->process->terminate();
        } else {
            after();
        }
    });
    if (!posted) after();
}

Result<void> PiAgent::send_line(std::string line) {
    if (!commands_.send(std::move(line))) return fail(kWriterClosed);
    return ok();
}

Result<void> PiAgent::send_prompt(std::string_view text) { return send_line(prompt_line(text)); }

Result<void> PiAgent::abort() { return send_line(abort_line()); }

Result<PiSpawned> PiAgent::spawn(const fs::path& cwd, PiSpawnOptions options) {
    if (auto checked = check_option_values(options); !checked) return fail(checked.error());
    return rt::RUNTIME->block_on([&]() -> Result<PiSpawned> {
        const PiCommandLine line = pi_command_line(options);
        auto executable = executable_for(line.program);
        if (!executable) return fail(executable.error());
        if (options.session_dir) {
            std::error_code ignored;  // a folder that cannot be made is still passed on
            fs::create_directories(*options.session_dir, ignored);
        }

        auto link = std::make_shared<Link>();
        link->where = rt::RUNTIME->current_worker();
        auto [commands_tx, commands_rx] = rt::UiChannel<std::string>::create();
        auto [events_tx, events_rx] = rt::UiChannel<PiEvent>::create();
        auto* process = new PiProcess(link, std::move(commands_rx), events_tx);
        events_tx.reset();  // the channel closes once the three readers are done

        QProcess& child = process->child();
        set_child_command(child, *executable, line.arguments,
                          pi_environment(current_environment(), options, line.program));
        child.setWorkingDirectory(QString::fromStdString(cwd.string()));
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

}  // namespace zanfold::agent_pi
