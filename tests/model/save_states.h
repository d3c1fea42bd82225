// The states the save-loop helper writes, numbered: the kill test knows each one's exact contents.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/canvas_file.h"
#include "model/global_state.h"

namespace zanfold::testing {

// Canvas state `k`: the viewport's x is k, and one code block large enough (about 256 KB) that a
// write takes a while, so that a kill often lands in the middle of one.
inline persist::CanvasFile canvas_state(std::uint32_t k) {
    persist::CanvasFile canvas;
    canvas.viewport.pan = {static_cast<float>(k), 0};
    std::string source;
    const std::string line = "let state = " + std::to_string(k) + "; // filler to make the file large\n";
    while (source.size() < (256u << 10)) source += line;
    blocks::CodeBlock code;
    code.title = "state.rs";
    code.language = blocks::Language::Rust;
    code.source = std::move(source);
    blocks::Block block;
    block.id = k + 1;
    block.rect = {{0, 0}, 400, 300};
    block.kind.value = std::move(code);
    canvas.blocks.push_back(std::move(block));
    return canvas;
}

// Settings state `k`: the last project names k; many recent projects make the file large.
inline persist::GlobalState settings_state(std::uint32_t k) {
    persist::GlobalState state;
    state.last_project = "/projects/" + std::to_string(k);
    for (int i = 0; i < 400; ++i)
        state.recent_projects.push_back("/projects/" + std::to_string(k) + "/" + std::string(1000, 'a' + i % 26));
    return state;
}

// The number of the state a canvas or settings record is, when it is exactly one of them.
inline std::optional<std::uint32_t> canvas_state_number(const persist::CanvasFile& canvas) {
    const auto k = static_cast<std::uint32_t>(canvas.viewport.pan.x);
    if (canvas == canvas_state(k)) return k;
    return std::nullopt;
}
inline std::optional<std::uint32_t> settings_state_number(const persist::GlobalState& state) {
    if (!state.last_project || state.last_project->rfind("/projects/", 0) != 0) return std::nullopt;
    const auto k = static_cast<std::uint32_t>(std::stoul(state.last_project->substr(10)));
    if (state == settings_state(k)) return k;
    return std::nullopt;
}

}  // namespace zanfold::testing
