#include "app/party_lifecycle.h"

#include "app/workspace.h"
#include "base/env.h"
#include "model/global_state.h"
#include "base/text.h"

#include <QRandomGenerator>
#include <QString>

#include <cstdint>

namespace zanfold::app::party_lifecycle {

std::string display_name_from(const std::optional<std::string>& saved, const std::optional<std::string>& user,
                              const std::optional<std::string>& username) {
    if (saved && !text::trim_white_space(*saved).empty()) return *saved;
    if (user) return *user;
    if (username) return *username;
    return "guest";
}

std::string display_name_fallback(const Result<persist::GlobalState>& settings) {
    return display_name_from(settings ? settings.value().display_name : std::nullopt, env::get("USER"),
                             env::get("USERNAME"));
}

std::string saved_display_name() { return display_name_fallback(persist::load_global_state()); }

std::optional<std::string> sanitize_room(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    const std::string lower =
        QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())).toLower().toStdString();
    std::string room;
    bool separator = false;
    for (std::size_t at = 0; at < lower.size();) {
        const auto ch = text::decode_at(lower, at);
        at += ch.length;
        const char32_t c = ch.code_point;
        const bool kept = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
        if (!kept) {
            separator = true;
            continue;
        }
        if (separator && !room.empty()) room.push_back('-');
        separator = false;
        room.push_back(static_cast<char>(c));
    }
    // Every kept character is one byte, so bytes count characters.
    if (room.size() > kMaxRoomChars) room.resize(kMaxRoomChars);
    while (!room.empty() && room.back() == '-') room.pop_back();
    if (room.empty()) return std::nullopt;
    return room;
}

std::string random_token() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Draws at or above the largest multiple of 36 a 32-bit draw reaches are redrawn, so every
    // character is equally likely.
    constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kAlphabet.size() * kAlphabet.size();
    std::string token;
    while (token.size() < kHostTokenChars) {
        const std::uint64_t draw = QRandomGenerator::system()->generate();
        if (draw >= kLimit) continue;
        token.push_back(kAlphabet[draw % kAlphabet.size()]);
    }
    return token;
}

}  // namespace zanfold::app::party_lifecycle

namespace zanfold::app {

void Workspace::leave_party() {
    if (!party) return;
    // Dropping the state drops this window's connection handle, the host state and the peer maps.
    party.reset();
    // Saving without a session also removes the host token from the keyring; failures are ignored.
    if (auto settings = persist::load_global_state(); settings && settings.value().party_session) {
        settings.value().party_session.reset();
        (void)persist::save_global_state(settings.value());
    }
    flash("Left party");
    notify();
}

void Workspace::set_identity(std::string_view name, std::uint32_t color) {
    const std::string trimmed(text::trim_white_space(name));
    if (auto settings = persist::load_global_state()) {
        if (!trimmed.empty()) settings.value().display_name = trimmed;
        settings.value().display_color = color;
        (void)persist::save_global_state(settings.value());
    }
    if (party && !trimmed.empty()) party->display_name = trimmed;
    broadcast_identity();
    flash("Identity updated");
    notify();
}

}  // namespace zanfold::app
