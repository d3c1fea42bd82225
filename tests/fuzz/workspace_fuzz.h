// What the fuzz targets that drive a whole window share: one process-wide pair of windows (a host
// and a guest of the same party, each with its own project folder, no agent program and no git on
// PATH), a reset to a small known canvas before every input, and the properties every window must
// keep whatever outside input did to it.
#pragma once

#include "app/workspace.h"
#include "fuzz_check.h"
#include "json/json.h"
#include "model/canvas_file.h"
#include "party/client.h"

#include <QApplication>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace zanfold::fuzz {

inline constexpr std::string_view kSelf = "self-peer";
inline constexpr std::string_view kHost = "host-peer";
inline constexpr std::string_view kGuest = "guest-peer";
inline constexpr std::string_view kOther = "other-peer";

struct Windows {
    std::filesystem::path scratch;
    std::shared_ptr<app::Workspace> host, guest;
};

// The Qt application and both windows, made on first use.
inline Windows& windows() {
    static Windows w = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zanfold-fuzz";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
        Windows made;
        made.scratch = std::filesystem::temp_directory_path() / ("zanfold-fuzz-" + std::to_string(::getpid()));
        for (const char* folder : {"home", "host/src", "guest"})
            std::filesystem::create_directories(made.scratch / folder);
        std::ofstream(made.scratch / "host/src/lib.rs") << "fn main() {\n    println!(\"hi\");\n}\n";
        ::setenv("HOME", (made.scratch / "home").c_str(), 1);
        // No agent program and no git are reachable: an input may ask for them, and that fails.
        ::setenv("PATH", (made.scratch / "no-programs").c_str(), 1);
        made.host = app::Workspace::create(made.scratch / "host", true);
        made.guest = app::Workspace::create(made.scratch / "guest", true);
        return made;
    }();
    return w;
}

// A code block of three lines with one comment, and an agent block.
inline std::vector<blocks::Block> known_canvas() {
    blocks::Block code;
    code.id = 1;
    code.rect = {{0, 0}, 540, 360};
    code.kind.value = blocks::CodeBlock{SharedText("src/lib.rs"),
                                        blocks::Language::Rust,
                                        SharedText("fn main() {\n    println!(\"hi\");\n}\n"),
                                        1,
                                        std::nullopt,
                                        std::nullopt};
    code.comments.push_back(blocks::Comment{2, 0, 1, "fn main() {", "why?", false});
    blocks::Block agent;
    agent.id = 3;
    agent.rect = {{600, 0}, 540, 360};
    agent.kind.value = blocks::AgentBlock{};
    return {code, agent};
}

// The window holds the known canvas and, when `party` is set, takes part in a fresh party: it hosts,
// or is the guest of kHost. What it sends goes nowhere: its connection was refused before any
// network activity.
inline void reset(app::Workspace& ws, std::optional<bool> hosts) {
    ws.canvas().mutable_blocks() = known_canvas();
    ws.canvas().set_next_id(3);
    ws.canvas().set_viewport(blocks::Viewport{{-100.0f, -100.0f}, 1.0f});
    ws.canvas().deselect_block();
    ws.canvas().clear_text_sel();
    ws.party_session().drop_party();
    if (!hosts) return;
    app::state::PartyState party;
    party.conn = party::client::connect(rt::Runtime::instance(), "not-a-relay", "room", "me", std::nullopt);
    party.own_peer_id = std::string(kSelf);
    party.room = "room";
    party.host_id = std::string(*hosts ? kSelf : kHost);
    party.display_name = "me";
    party.mode = *hosts ? app::state::PartyMode::Host : app::state::PartyMode::Join;
    for (std::string_view peer : {kHost, kGuest, kOther}) {
        if (*hosts && peer == kHost) continue;
        party::PeerInfo info;
        info.peer_id = std::string(peer);
        info.name = std::string(peer);
        party.peers[info.peer_id] = info;
    }
    ws.party_session().set_party(std::move(party));
    if (*hosts) ws.party_session().live_party()->host_state = ws.new_host_state();
}

// The view is finite and usable; block and comment ids are unique and at most the id counter (the
// last id handed out); the canvas saves and reads back equal.
inline void check_window(const app::Workspace& ws) {
    FUZZ_CHECK(std::isfinite(ws.canvas().viewport().pan.x) && std::isfinite(ws.canvas().viewport().pan.y));
    FUZZ_CHECK(std::isfinite(ws.canvas().viewport().zoom) && ws.canvas().viewport().zoom > 0.0f);
    std::set<std::uint64_t> ids;
    for (const auto& block : ws.canvas().blocks()) {
        FUZZ_CHECK(block.id <= ws.canvas().next_id());
        FUZZ_CHECK(ids.insert(block.id).second);
        for (const auto& comment : block.comments) {
            FUZZ_CHECK(comment.id <= ws.canvas().next_id());
            FUZZ_CHECK(ids.insert(comment.id).second);
        }
    }
    const std::string text = persist::canvas_text(ws.canvas().viewport(), ws.canvas().blocks());
    auto read = json::from_text<persist::CanvasFile>(text);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read.value().blocks == ws.canvas().blocks());
    FUZZ_CHECK(persist::canvas_text(read.value().viewport, read.value().blocks) == text);
}

}  // namespace zanfold::fuzz

// The windows are made before the first input, so that what they keep for the whole run is not
// taken for memory an input leaked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)zanfold::fuzz::windows();
    return 0;
}
