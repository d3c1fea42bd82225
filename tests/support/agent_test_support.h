#pragma once
// Shared pieces of the agent tests: environment changes that are undone, the
// fake pi's log, and collecting a child's events on the UI loop.

#include "agent/pi_process.h"
#include "json/json.h"
#include "support/test_app.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zanfold::testing {

// A temporary folder removed with its contents.
class TempFolder {
public:
    TempFolder() { EXPECT_TRUE(dir_.isValid()); }
    std::filesystem::path path() const { return dir_.path().toStdString(); }
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }

private:
    QTemporaryDir dir_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entries of a fake pi log, one JSON value per line. A last line without its newline is still
// being written by the child and is left for a later read.
inline std::vector<json::Value> read_log(const std::filesystem::path& path) {
    std::vector<json::Value> entries;
    std::string text = read_file(path);
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto value = json::parse_value(line);
        EXPECT_TRUE(value) << line;
        if (value) entries.push_back(std::move(*value));
    }
    return entries;
}

// The text of a log entry's member, or "" when it is missing.
inline std::string text_at(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// The "NAME=value" entries a fake pi was started with, byte for byte (from its "env_hex").
inline std::vector<std::string> env_entries(const json::Value& entry) {
    std::vector<std::string> entries;
    const json::Value* hex = entry.find("env_hex");
    if (hex == nullptr || !hex->is_array()) return entries;
    for (const json::Value& item : hex->as_array()) {
        const std::string& digits = item.as_string();
        std::string bytes;
        for (std::size_t at = 0; at + 1 < digits.size(); at += 2) {
            bytes += static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16));
        }
        entries.push_back(std::move(bytes));
    }
    return entries;
}

// Events of a child, taken on the UI loop until the channel closes or done() holds.
struct EventLog {
    std::vector<agent_pi::PiEvent> events;
    bool closed = false;

    // Pumps the UI loop, taking events, until the channel closes (true) or time runs out.
    bool drain(agent_pi::EventReceiver& rx, int timeout_ms = 15000) {
        return take_until(
            rx, [&] { return closed; }, timeout_ms);
    }
    // Pumps until done() holds or the channel closes.
    bool take_until(agent_pi::EventReceiver& rx, const std::function<bool()>& done, int timeout_ms = 15000) {
        return pump_until(
            [&] {
                std::optional<agent_pi::PiEvent> event;
                for (;;) {
                    const auto poll = rx.try_recv(event);
                    if (poll == agent_pi::EventReceiver::Poll::Value) {
                        events.push_back(std::move(*event));
                        if (done()) return true;
                        continue;
                    }
                    if (poll == agent_pi::EventReceiver::Poll::Closed) closed = true;
                    return done() || closed;
                }
            },
            timeout_ms);
    }
    // The events of one alternative, in order.
    template <class E>
    std::vector<E> of() const {
        std::vector<E> found;
        for (const auto& event : events) {
            if (const E* e = std::get_if<E>(&event.value)) found.push_back(*e);
        }
        return found;
    }
};

}  // namespace zanfold::testing
