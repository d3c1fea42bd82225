/*
 * Runs `pi --list-models` as a child process and turns its output into model names, handed back
 * through a one-shot channel. list_models checks the provider, queues a job on the run time and
 * returns the receiver without waiting for the child. The job creates a ModelListing, whose
 * constructor connects the signals and starts the deadline before the child itself is started. A
 * failed start, the child's end or the deadline then leads to answer(), which sends one result and
 * schedules the object's deletion.
 */
#include "pi_models.h"

#include "pi_launch.h"
#include "base/logging.h"
#include "rt/runtime.h"
#include "base/text.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace zanfold::agent_pi {
namespace fs = std::filesystem;

// ---- Model listing ----

std::vector<std::string> parse_model_lines(std::string_view provider, std::string_view combined_output) {
    std::vector<std::string> models;
    for (const std::string_view line : text::split_lines(combined_output)) {
        // Collecting stops at two words, so the rest of a line is ignored: for provider "prov", "
        // prov m1 128k" yields "m1", while a lone "prov" or "other m2" is skipped. The words are
        // views into the input; a name is copied only when it joins the list.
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

constexpr std::string_view kLogTarget = "zanfold::agent_pi";

// The first three lines of a text joined with " | ".
std::string first_lines(std::string_view text) {
    std::string out;
    for (int line = 0; line < 3 && !text.empty(); ++line) {
        // Without a line feed, find gives npos: substr then takes the whole remainder and the text
        // is emptied, which ends the loop. So "a\nb\nc\nd" gives "a | b | c", and "a\n" gives just
        // "a".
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
            // A child that failed to start emits no finished signal, so it must be answered here.
            // Other errors are left to finished or the deadline.
            if (error == QProcess::FailedToStart)
                answer(fail(fmt::format("pi --list-models: {}", child_.errorString().toStdString())));
        });
        deadline_.start(timeout);
    }
    ~ModelListing() override {
        // Both are members rather than heap objects, so they are detached before the QObject base
        // destructor deletes its remaining children.
        child_.setParent(nullptr);
        deadline_.setParent(nullptr);
    }

    QProcess& child() { return child_; }

    // Sends the outcome once; the object goes with the next turn of the event loop.
    void answer(ModelList result) {
        if (answered_) return;
        // deleteLater only schedules the deletion, so another handler may still run before it; the
        // flag turns that call into a no-op.
        answered_ = true;
        deadline_.stop();
        reply_.send(std::move(result));
        deleteLater();
    }

private:
    void on_timeout(std::chrono::milliseconds timeout) {
        if (answered_) return;
        log::warn(kLogTarget, "pi --list-models did not finish in time; ended it",
                  {{"provider", provider_}, {"timeout_ms", static_cast<std::int64_t>(timeout.count())}});
        // Disconnecting comes first because waitForFinished can emit finished, and on_finished
        // would then answer from partial output instead of reporting the timeout.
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
        // The added line feed separates an unterminated last stdout line from the first stderr
        // line; otherwise "prov m1" and "prov m2" would join as "prov m1prov m2" and m2 would be
        // lost.
        const std::string combined =
            text::from_utf8_lossy(std::string_view(out.constData(), static_cast<std::size_t>(out.size()))) + "\n" +
            stderr_text;
        auto models = parse_model_lines(provider_, combined);
        // Only the names decide success: a child that listed models and then exited with a
        // non-zero code still succeeds. The exit status matters just for the log, and the exit
        // code has meaning only after a normal exit.
        if (models.empty()) {
            const std::string status = child_.exitStatus() == QProcess::NormalExit
                                           ? fmt::format("exit status: {}", child_.exitCode())
                                           : std::string("ended by a signal");
            log::warn(kLogTarget, "pi --list-models returned no models",
                      {{"provider", provider_},
                       {"status", status},
                       {"stdout", first_lines(combined)},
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
    // A rejected provider is reported through the receiver too, so callers have one place to look
    // for failures, and no job is queued.
    if (auto checked = check_option_value("--list-models", provider); !checked) {
        reply_tx.send(fail(checked.error()));
        return std::move(reply_rx);
    }
    // The lambda is not mutable, so a sender captured by value would be const and could not be
    // moved out; through the pointer it can be used here or handed to the listing.
    auto reply = std::make_shared<ModelListSender>(std::move(reply_tx));
    rt::RUNTIME->spawn([options = std::move(options), timeout, reply] {
        const fs::path program = resolve_pi_binary().value_or("pi");
        auto executable = executable_for(program);
        if (!executable) {
            reply->send(fail(fmt::format("pi --list-models: {}", executable.error())));
            return;
        }
        // No one else owns this object: answer() releases it, and the deadline already running
        // guarantees that answer() is reached even if the child hangs. Dereferencing the provider
        // is valid because list_models set it above.
        auto* listing = new ModelListing(*options.provider, timeout, std::move(*reply));
        QProcess& child = listing->child();
        set_child_command(child, *executable, {"--list-models", *options.provider},
                          pi_environment(current_environment(), options, program));
        child.setStandardInputFile(QProcess::nullDevice());
        child.start(QIODevice::ReadOnly);
    });
    return std::move(reply_rx);
}

}  // namespace zanfold::agent_pi
