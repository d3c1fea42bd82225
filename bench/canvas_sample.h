/*
 * Builds benchmark canvases in memory from nothing but a block's index and the requested sizes, so
 * equal arguments give equal canvases. The canvas builder calls the text generator once per block,
 * with the index as seed, then shapes that text into the block's kind. Nothing is shared between
 * calls, and writing the result to disk is left to the caller.
 */
#pragma once
// The benchmarks' sample canvas: 200 blocks of about 24 KB of source text each (code, diffs and
// agent chats), three comments per block, about 5 MB as a file; other counts and sizes on request.

#include "model/block.h"
#include "model/canvas_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zanfold::bench {

using namespace zanfold::blocks;

// Whole lines are appended until the size reaches `bytes`, so the result is never shorter than
// asked and may overrun by part of a line; zero gives an empty string.
inline std::string source_text(int seed, std::size_t bytes) {
    std::string out;
    int line = 0;
    while (out.size() < bytes) {
        out += "    let value_" + std::to_string(seed) + "_" + std::to_string(line) + " = compute(\"text \\\"" +
               std::to_string(line * 7) + "\", 3.25);\t// note é\n";
        ++line;
    }
    return out;
}

inline persist::CanvasFile make_canvas(int block_count = 200, std::size_t text_bytes = 24'000) {
    persist::CanvasFile canvas;
    canvas.viewport = {{-120.5f, 48.25f}, 0.75f};
    for (int i = 0; i < block_count; ++i) {
        Block block;
        block.id = static_cast<std::uint64_t>(i + 1);
        // Twenty columns, with rows stacking towards negative y: block 45 is in column 5, row 2,
        // at (3102.5, -820.5).
        block.rect = {{static_cast<float>(i % 20) * 620.5f, static_cast<float>(i / 20) * -410.25f}, 560.0f, 380.0f};
        std::string text = source_text(i, text_bytes);
        switch (i % 10) {
            case 0: {
                AgentBlock agent;
                agent.title = "Agent " + std::to_string(i);
                agent.provider = "openai";
                agent.model = "gpt";
                agent.messages.push_back({ChatRole::User, {{AgentSegment::Text{"Explain the module"}}}});
                // The three cuts follow one another: at 24,000 bytes they start at 0, 4,000 and
                // 12,000, and the last runs to the end. `substr` throws if its start is past the
                // end, which the generator's minimum length rules out.
                agent.messages.push_back(
                    {ChatRole::Assistant,
                     {{AgentSegment::Thinking{text.substr(0, text_bytes / 6), true}},
                      {AgentSegment::Tool{"call-1", "read", "src/main.rs", text.substr(text_bytes / 6, text_bytes / 3),
                                          false, true, true}},
                      {AgentSegment::Text{text.substr(text_bytes / 2)}}}});
                block.kind.value = std::move(agent);
                break;
            }
            case 1: block.kind.value = DiffBlock{"diff " + std::to_string(i), text}; break;
            default: {
                CodeBlock code{
                    "src/file_" + std::to_string(i) + ".rs", Language::Rust, text, 1, std::nullopt, std::nullopt};
                if (i % 3 == 0) code.highlight_range = std::array<std::uint32_t, 2>{3, 9};
                block.kind.value = std::move(code);
            }
        }
        // Three ids per block keep comment ids distinct: block index 2 gets 1006 to 1008.
        for (int c = 0; c < 3; ++c)
            block.comments.push_back({static_cast<std::uint64_t>(1000 + i * 3 + c), static_cast<std::uint64_t>(c),
                                      static_cast<std::uint64_t>(c + 2), "let value = compute();\nlet other = 2;",
                                      "Why is this \"computed\" twice? [ai] reply", c == 1});
        canvas.blocks.push_back(std::move(block));
    }
    return canvas;
}

}  // namespace zanfold::bench
