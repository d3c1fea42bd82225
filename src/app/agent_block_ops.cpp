// The operations on agent blocks: a palette prompt as a new read-only block, a new block with a
// draft prompt (from the canvas menu or a selection), the project's agent history, the read-only,
// provider and view-mode switches, and the collapse toggles of transcript segments. A change of
// read-only or provider ends the block's child, so the next prompt starts it with the new settings.
#include "app/agent_block_ops.h"

#include "app/block_geometry.h"
#include "app/canvas_ops.h"
#include "app/definitions.h"
#include "app/party_routing.h"
#include "app/text_fields.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "base/text.h"
#include "model/global_state.h"
#include "model/providers.h"
#include "model/session_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace zanfold::app {

namespace {

constexpr std::string_view kLogTarget = "zanfold::app::agent_block_ops";
// Counted in decoded characters, not bytes. The leading "? " and the ellipsis come on top, so the
// longest title has 2 + 40 + 1 = 43 characters.
constexpr std::size_t kTitleChars = 40;
// World units added on each side: a 520 × 420 block is framed as 680 × 580.
constexpr float kFramingMargin = 80.0f;

// Null stands both for a missing block and for a block of another kind, so callers need one test.
// The pointer looks into the block itself and must not be kept across a change of the block list.
blocks::AgentBlock* agent_of(blocks::Block* block) {
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

blocks::AgentUpdate status_update(blocks::AgentStatus status) {
    return blocks::AgentUpdate{blocks::AgentUpdate::Status{std::move(status)}};
}

// A new agent block of the active provider: idle, Markdown, no messages.
blocks::Block new_agent_block(std::uint64_t id, const blocks::WorldRect& rect, std::string title, bool readonly) {
    // The choice is read once, at creation, and stored in the block as text. From then on
    // set_agent_provider changes it for this block alone.
    auto [provider, model] = persist::active_provider_choice();
    blocks::AgentBlock agent;
    agent.title = SharedText(std::move(title));
    agent.provider = SharedText(std::move(provider));
    agent.model = SharedText(std::move(model));
    agent.readonly = readonly;
    blocks::Block block;
    // Both callers pass 0 and go on with the id that submit reports, so nothing may rely on the id
    // given here.
    block.id = id;
    block.rect = rect;
    block.kind.value = std::move(agent);
    return block;
}

}  // namespace

// ---- Texts ----

std::string palette_prompt(std::string_view palette_text) {
    std::size_t start = palette_text.find_first_not_of('?');
    if (start == std::string_view::npos) return {};
    start = palette_text.find_first_not_of('>', start);
    if (start == std::string_view::npos) return {};
    return std::string(text::trim_white_space(palette_text.substr(start)));
}

std::string abbreviate_prompt_for_title(std::string_view prompt) {
    std::string words;
    bool in_word = false;
    for (std::size_t at = 0; at < prompt.size();) {
        const text::DecodedChar decoded = text::decode_at(prompt, at);
        // At least one byte is consumed even if the decoder reports a length of 0; otherwise the
        // loop would never end.
        const std::size_t length = std::max<std::size_t>(decoded.length, 1);
        if (text::is_white_space(decoded.code_point)) {
            in_word = false;
        } else {
            // The space is added only when a further word begins, so white space at either end
            // leaves no trace: "  fix\n\tthe bug " becomes "fix the bug".
            if (!in_word && !words.empty()) words += ' ';
            in_word = true;
            words.append(prompt.substr(at, length));
        }
        at += length;
    }
    std::size_t chars = 0, at = 0;
    while (at < words.size() && chars < kTitleChars) {
        at += std::max<std::size_t>(text::decode_at(words, at).length, 1);
        ++chars;
    }
    // Reaching the end means that the whole text fitted: exactly 40 characters stay without an
    // ellipsis, while 41 are cut to 40 and get one. The cut falls between characters because `at`
    // moved by decoded lengths.
    if (at >= words.size()) return "? " + words;
    return "? " + words.substr(0, at) + "\u2026";
}

std::optional<blocks::Viewport> framing_viewport(const blocks::WorldRect& rect, float view_width, float view_height) {
    const float framed_w = rect.width + 2 * kFramingMargin, framed_h = rect.height + 2 * kFramingMargin;
    // The margins are already included, so a rect of zero width still passes with 160. Written as
    // a negated "all above 1", the test also turns away NaN, for which every such comparison is
    // false.
    if (!(framed_w > 1 && framed_h > 1 && view_width > 1 && view_height > 1)) return std::nullopt;
    return view_fitting(rect, kFramingMargin, {view_width, view_height});
}

// ---- Creating agent blocks ----

void Workspace::focus_new_block(const blocks::WorldRect& rect) {
    // Without a usable window size the old viewport stays, and it is still announced below.
    if (auto framed = framing_viewport(rect, canvas().canvas_width(), canvas().canvas_height()))
        canvas().set_viewport(*framed);
    announce_viewport();
}

void Workspace::run_agent_prompt() {
    if (!overlays().palette()) return;
    // The text is copied into a string of its own here, because the palette that holds the input
    // is closed before the prompt is used.
    const std::string prompt =
        palette_prompt(overlays().palette()->input ? std::string_view(overlays().palette()->input->content) : "");
    // This comes before close_palette, so an empty prompt leaves the palette open for typing.
    if (prompt.empty()) {
        flash("Type a prompt first");
        return notify();
    }
    overlays().close_palette();
    const blocks::WorldPoint centre =
        view_centre(canvas().viewport(), {canvas().canvas_width(), canvas().canvas_height()});
    // 320 and 230 are half of 640 × 460, which asks for a block centred in the view.
    // place_new_rect may answer with another spot, so the later steps use the rect it returned.
    const blocks::WorldRect rect = place_new_rect(centre.x - 320.0f, centre.y - 230.0f, 640.0f, 460.0f);
    const auto refuse = [this]() -> std::optional<std::uint64_t> {
        flash("Agent prompts run as host / single-user only");
        return std::nullopt;
    };
    // An empty id means that no block was made here, whatever the reason, and the prompt is then
    // not submitted.
    const std::optional<std::uint64_t> id = route_by_role<std::optional<std::uint64_t>>(
        party_session().party(),
        {
            .solo = [&]() -> std::optional<std::uint64_t> {
                // No party request goes with this block, since this branch runs only without a
                // party.
                const canvas_changes::Submitted done = submit(canvas_changes::AddBlock{
                    [&]() -> Result<blocks::Block> {
                        return new_agent_block(0, rect, abbreviate_prompt_for_title(prompt), true);
                    },
                    std::nullopt, false});
                if (!done.applied()) return std::nullopt;
                return done.id;
            },
            .host = [&]() -> std::optional<std::uint64_t> {
                // The prompt field stays empty because the prompt is submitted separately below,
                // once the block is read-only. Sent earlier, it could start a child with the full
                // tools.
                auto [added, fresh] = host_apply_add_placed(party::AddSpec{party::AddSpec::Agent{rect, {}}});
                if (!added) {
                    flash("Could not create agent block");
                    return std::nullopt;
                }
                // A palette prompt's block starts read-only, as alone.
                apply_and_broadcast(fresh, blocks::AgentUpdate{blocks::AgentUpdate::ReadonlyChanged{true}});
                return fresh;
            },
            .guest = refuse,
            .no_host = refuse,
        });
    if (!id) return notify();
    canvas().select_block(*id);
    ensure_agent_input(*id);
    focus_new_block(rect);
    notify();
    // This must come after the block exists with its read-only flag set: start_agent_prompt reads
    // the flag to choose the child's tools. A child that cannot be started shows its failure in
    // the block, which therefore stays.
    host_submit_agent_prompt(*id, prompt);
    notify();
}

std::pair<bool, std::uint64_t> Workspace::create_agent_block_with_initial_prompt(
    std::optional<std::string> first_prompt, float x, float y) {
    const blocks::WorldRect rect = place_new_rect(x, y, 520.0f, 420.0f);
    // The composer is made before the id is handed back, so a caller can look it up at once, as
    // start_agent_block_from_selection does.
    const auto finish = [&](std::uint64_t id) {
        ensure_agent_input(id);
        canvas().select_block(id);
        focus_new_block(rect);
        notify();
        return std::pair<bool, std::uint64_t>{true, id};
    };
    // Alone the block is made here; the host builds it from the request with its host state and
    // announces it; a guest proposes the request and frames the spot where it will appear.
    const canvas_changes::Submitted done = submit(
        canvas_changes::AddBlock{[&]() -> Result<blocks::Block> { return new_agent_block(0, rect, "agent", false); },
                                 party::AddSpec{party::AddSpec::Agent{rect, std::move(first_prompt)}}});
    // `first_prompt` travels only in the party request. For a block made in this window the caller
    // fills the composer itself.
    if (done.applied()) return finish(done.id);
    if (done.outcome == canvas_changes::Submitted::Outcome::Proposed) {
        focus_new_block(rect);
        notify();
    }
    // A proposal ends here just like a failure: the first value is true only when the block
    // already exists in this window, and the id means nothing otherwise.
    return {false, 0};
}

void Workspace::start_agent_block_from_selection(std::uint64_t block_id) {
    // A selection in another block counts as none, so the user is asked to select first.
    const std::string selected = canvas().text_sel() && canvas().text_sel()->block_id == block_id
                                     ? selected_text(*canvas().text_sel())
                                     : std::string();
    if (text::is_blank(selected)) {
        flash("Select code first");
        return notify();
    }
    const blocks::Block* source = find_block(block_id);
    if (!source) return;
    const std::string title =
        std::visit([](const auto& body) { return std::string(body.title.view()); }, source->kind.value);
    const std::string prompt = definition_ops::agent_prompt_for_selection(title, selected);
    // Position and title are read out before the new block is added, since growing the block list
    // may move `source`. The new block stands 28 units to the right with the same top edge: a
    // source at x 100 and 500 wide gives x 628.
    const float x = source->rect.origin.x + source->rect.width + 28.0f, y = source->rect.origin.y;
    auto [added, id] = create_agent_block_with_initial_prompt(prompt, x, y);
    // For a guest the prompt has gone to the host with the request, so there is no composer to
    // fill here.
    if (!added) return;
    canvas().select_block(id);
    if (auto input = agents().agent_inputs().find(id); input != agents().agent_inputs().end() && input->second) {
        // The prompt remains a draft: it is placed in the composer and nothing here submits it.
        fields::set_text_cursor_end(*input->second, prompt);
        focus_field(*input->second);
    }
    notify();
}

// ---- History ----

void Workspace::open_agent_history() {
    if (refuse_while_canvas_loads()) return;
    // The sessions are read from this machine's project folder, so the block is not offered while
    // a party is joined.
    if (party_session().party()) {
        flash("Agent history is local-only; leave the party to view");
        return notify();
    }
    const std::vector<session::AgentSession> sessions = session::load_all(project().root());
    const blocks::WorldRect rect =
        place_new_rect(canvas().viewport().pan.x + 80.0f, canvas().viewport().pan.y + 80.0f, 640.0f, 420.0f);
    const std::uint64_t id = append_code_block(fmt::format("Agent history \u00B7 {} sessions", sessions.size()),
                                               session::render_human(sessions), rect);
    // Set once the block is in the list, because append_code_block takes no language. The lookup
    // relies on the id it has just returned.
    if (auto* code = std::get_if<blocks::CodeBlock>(&find_block(id)->kind.value))
        code->language = blocks::Language::PlainText;
    flash(fmt::format("\u2726 history \u00B7 {} sessions", sessions.size()));
    notify();
}

// ---- Read-only and provider ----

void Workspace::apply_agent_settings_change(std::uint64_t block_id, blocks::AgentUpdate change) {
    // The new setting is stored before the child is dropped, because the next child takes its
    // tools and provider from the block.
    apply_and_broadcast(block_id, std::move(change));
    // A prompt written to the child but not yet accepted goes back to the head of the queue, so it
    // is the first one sent below.
    drop_agent_runtime(block_id);
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    // A failure stays visible through the change. Any other status, such as Connecting, becomes
    // Idle because the child that would have moved it on is gone.
    if (!agent || !std::holds_alternative<blocks::AgentStatus::Failed>(agent->status.value)) {
        apply_and_broadcast(block_id, status_update(blocks::AgentStatus{blocks::AgentStatus::Idle{}}));
    }
    // Prompts that waited for the old child go to a child with the new settings.
    send_next_queued_prompt(block_id);
}

void Workspace::toggle_agent_readonly(std::uint64_t block_id) {
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    if (!agent) return;
    // The wanted value is fixed here and sent as such rather than as a flip, so a repeated request
    // leaves the same flag.
    const bool readonly = !agent->readonly;
    const auto here = [&] {
        apply_agent_settings_change(block_id, blocks::AgentUpdate{blocks::AgentUpdate::ReadonlyChanged{readonly}});
        notify();
    };
    // A guest changes nothing locally; its copy follows when the host broadcasts the update.
    route_by_role(party_session().party(),
                  {
                      .solo = here,
                      .host = here,
                      .guest =
                          [&] {
                              propose_to_host(*party_session().party(),
                                              party::Frame{party::frames::ProposeAgentReadonly{block_id, readonly}});
                          },
                      .no_host = [] {},
                  });
}

void Workspace::host_apply_agent_readonly(std::uint64_t block_id, bool readonly) {
    // Looked up again on the host, since the block may have gone while the request was on its way.
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    if (!agent) return;
    // Guests may make a block read-only, never give its agent back the tools that change the host's machine.
    if (agent->readonly && !readonly) {
        log::warn(kLogTarget, "refused a guest's request to lift read-only", {{"block_id", block_id}});
        return;
    }
    apply_agent_settings_change(block_id, blocks::AgentUpdate{blocks::AgentUpdate::ReadonlyChanged{readonly}});
}

void Workspace::set_agent_provider(std::uint64_t block_id, std::string provider_id, std::string model) {
    if (const blocks::AgentBlock* agent = agent_of(find_block(block_id))) {
        // Choosing the current pair again stops here, because going on would end the child and
        // with it an answer in progress.
        if (agent->provider.view() == provider_id && agent->model.view() == model) return;
    }
    // Only one branch runs, so each string is moved at most once although several branches name
    // it.
    route_by_role(party_session().party(),
                  {
                      .solo =
                          [&] {
                              host_apply_agent_provider(block_id, std::move(provider_id), std::move(model));
                              notify();
                          },
                      .host =
                          [&] {
                              host_apply_agent_provider(block_id, std::move(provider_id), std::move(model));
                              notify();
                          },
                      .guest =
                          [&] {
                              propose_to_host(*party_session().party(),
                                              party::Frame{party::frames::ProposeAgentProvider{
                                                  block_id, std::move(provider_id), std::move(model)}});
                          },
                      .no_host = [] {},
                  });
}

void Workspace::host_apply_agent_provider(std::uint64_t block_id, std::string provider_id, std::string model) {
    apply_agent_settings_change(
        block_id, blocks::AgentUpdate{blocks::AgentUpdate::ProviderChanged{std::move(provider_id), std::move(model)}});
}

std::optional<PiProviderChoice> Workspace::block_pi_provider(const std::vector<blocks::Block>& list,
                                                             std::uint64_t block_id) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& block) { return block.id == block_id; });
    // No value means that there is no such agent block; a missing key is reported inside the
    // choice instead.
    if (found == list.end()) return std::nullopt;
    const auto* agent = std::get_if<blocks::AgentBlock>(&found->kind.value);
    if (!agent) return std::nullopt;
    const persist::GlobalState global = persist::settings_or_defaults();
    const auto entry = global.provider_by_id(agent->provider.view());
    // An id that the settings do not list is passed on as the provider's name without a key, the
    // same split that resolve_agent_provider makes.
    if (!entry) return PiProviderChoice{std::string(agent->provider.view()), std::nullopt};
    persist::ProviderConfig resolved = global.resolve_provider(*entry);
    return PiProviderChoice{std::move(resolved.provider), std::move(resolved.api_key)};
}

// ---- View mode and segments ----

void Workspace::toggle_agent_view_mode(std::uint64_t block_id) {
    blocks::AgentBlock* agent = agent_of(find_block(block_id));
    if (!agent) return;
    // Remembered before the mode is overwritten, because the cleanup below applies only when raw
    // text is left.
    const bool leaving_raw = agent->view_mode == blocks::AgentViewMode::RawText;
    // The mode is changed in this window only and sent to nobody; peers hear just about the text
    // selection.
    agent->view_mode = leaving_raw ? blocks::AgentViewMode::Markdown : blocks::AgentViewMode::RawText;
    if (leaving_raw) {
        // The raw text's rows are gone: a selection in them means nothing any more.
        if (canvas().text_sel() && canvas().text_sel()->block_id == block_id) canvas().clear_text_sel();
        if (canvas().layout_cache()) canvas().layout_cache()->remove(block_id);
        if (party_session().party()) broadcast_text_selection();
    }
    notify();
}

void Workspace::toggle_agent_segment(std::uint64_t block_id, std::size_t message, std::size_t segment) {
    blocks::AgentBlock* agent = agent_of(find_block(block_id));
    // Both indices are checked against the transcript as it is now, so a click on a segment that
    // no longer exists does nothing.
    if (agent && message < agent->messages.size() && segment < agent->messages[message].segments.size()) {
        std::visit(
            [](auto& part) {
                // Segment kinds without a `collapsed` field compile to an empty visit, so a new
                // kind needs no case here.
                if constexpr (requires { part.collapsed; }) part.collapsed = !part.collapsed;
            },
            agent->messages[message].segments[segment].value);
        // The segment is edited in place rather than through an AgentUpdate, so the stamp is
        // renewed by hand. Peers are not told, which leaves their segments as they were.
        agent->messages_stamp.renew();
    }
    notify();
}

}  // namespace zanfold::app
