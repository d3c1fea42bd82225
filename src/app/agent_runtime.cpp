// The prompt path of agent blocks: a submitted composer, starting a block's `pi`
// child with its tool bridge, the child's events as transcript updates, and the
// failures a block shows. Party guests propose prompts to the host; the host
// sends every update of its blocks to the guests.
#include "app/agent_runtime.h"

#include "agent/transcript_updates.h"
#include "app/party_routing.h"
#include "app/workspace.h"
#include "base/logging.h"
#include "model/providers.h"
#include "rt/runtime.h"
#include "rt/ui_task.h"

#include <fmt/format.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace zanfold::app {

namespace {

constexpr std::string_view kTarget = "zanfold::app::agent_block_ops";

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Runtimes of all windows take their generation from one counter.
std::atomic<std::uint64_t> next_generation{0};

blocks::AgentBlock* agent_of(blocks::Block* block) {
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

party::AgentUpdate failed_update(std::string error) {
    return party::AgentUpdate{
        party::AgentUpdate::Status{blocks::AgentStatus{blocks::AgentStatus::Failed{SharedText(std::move(error))}}}};
}

}  // namespace

AgentProviderChoice resolve_agent_provider(std::string_view block_provider, std::string_view block_model,
                                           const persist::GlobalState& settings, const persist::ProviderConfig& active,
                                           const std::optional<std::string>& saved_api_key) {
    AgentProviderChoice choice{active.provider, active.model, active.api_key};
    if (auto entry = settings.provider_by_id(block_provider)) {
        const persist::ProviderConfig resolved = settings.resolve_provider(*entry);
        choice.provider = resolved.provider;
        choice.model = blank(block_model) ? resolved.model : std::string(block_model);
        choice.api_key = resolved.api_key;
    } else if (!block_provider.empty()) {
        choice.provider = std::string(block_provider);
        if (!block_model.empty()) choice.model = std::string(block_model);
        choice.api_key.reset();
    }
    if (!choice.api_key && saved_api_key && !blank(*saved_api_key)) choice.api_key = saved_api_key;
    return choice;
}

std::optional<std::filesystem::path> agent_session_dir(std::uint64_t block_id) {
    auto dir = persist::global_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "agent-sessions" / std::to_string(block_id);
}

bool folder_has_entries(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

void Workspace::submit_agent_prompt(std::uint64_t block_id) {
    auto input = agent_inputs.find(block_id);
    if (input == agent_inputs.end() || !input->second) return;
    std::string text = input->second->take();
    if (blank(text)) return;
    const auto run_here = [&] { host_submit_agent_prompt(block_id, std::move(text)); };
    route_by_role(
        party,
        {
            .solo = run_here,
            .host = run_here,
            .guest =
                [&] {
                    propose_to_host(*party, party::Frame{party::frames::ProposeAgentPrompt{block_id, std::move(text)}});
                    notify();
                },
            .no_host = [this] { notify(); },  // nobody to send it to yet: the text is dropped
        });
}

void Workspace::host_submit_agent_prompt(std::uint64_t block_id, std::string text) {
    apply_and_broadcast(block_id, party::AgentUpdate{party::AgentUpdate::UserMessage{text}});
    apply_and_broadcast(
        block_id,
        party::AgentUpdate{party::AgentUpdate::Status{blocks::AgentStatus{blocks::AgentStatus::Connecting{}}}});

    if (!agent_runtimes.count(block_id)) {
        const blocks::AgentBlock* agent = agent_of(find_block(block_id));
        agent_pi::PiSpawnOptions options;
        options.restrict_tools = agent && agent->readonly;

        const persist::ProviderConfig active = persist::active_provider();
        rt::Runtime& runtime = *llm::RUNTIME;

        std::optional<agent_tool_bridge::BridgeSpawned> bridge;
        if (auto spawned = agent_tool_bridge::spawn(block_id, runtime)) {
            bridge.emplace(std::move(spawned.value()));
            options.env.emplace_back("ZANFOLD_TOOL_SOCK", bridge->alive.path());
            if (auto extension = agent_pi::resolve_pi_extension(agent_pi::executable_dir())) {
                log::info(kTarget, "loading zanfold-tools pi extension", {{"path", extension->string()}});
                options.extensions.push_back(*extension);
            } else {
                log::warn(
                    kTarget,
                    "zanfold-tools extension not found near the executable, bundle, or project — pi will lack canvas "
                    "tools (open_file / open_diff / add_comment)");
            }
        } else {
            log::warn(kTarget, "tool bridge failed to start; pi will lack canvas tools", {{"error", spawned.error()}});
        }

        auto settings = persist::load_global_state();
        const persist::GlobalState global = settings ? std::move(settings.value()) : persist::GlobalState{};
        const std::string block_provider = agent ? std::string(agent->provider.view()) : std::string();
        const std::string block_model = agent ? std::string(agent->model.view()) : std::string();
        AgentProviderChoice choice = resolve_agent_provider(block_provider, block_model, global, active, agent_api_key);
        options.provider = std::move(choice.provider);
        options.model = std::move(choice.model);
        options.api_key = std::move(choice.api_key);

        if (auto session = agent_session_dir(block_id)) {
            options.continue_session = folder_has_entries(*session);
            options.session_dir = std::move(*session);
        }

        auto spawned = agent_pi::PiAgent::spawn(root, std::move(options));
        if (!spawned) {
            apply_and_broadcast(block_id, failed_update(fmt::format("spawn pi: {}", spawned.error())));
            bridge.reset();
            notify();
            return;
        }
        const std::uint64_t generation = ++next_generation;
        std::optional<agent_tool_bridge::BridgeAlive> alive;
        std::optional<agent_tool_bridge::CallReceiver> calls;
        if (bridge) {
            alive.emplace(std::move(bridge->alive));
            calls.emplace(std::move(bridge->calls));
        }
        agent_runtimes.emplace(block_id, AgentRuntime{std::move(alive), std::move(spawned.value().agent), generation});
        if (calls) start_agent_tool_call_task(block_id, std::move(*calls));
        std::weak_ptr<Workspace> weak = weak_from_this();
        rt::spawn_ui_task<Workspace, agent_pi::PiEvent>(weak, std::move(spawned.value().events),
                                                        [block_id, generation](Workspace& ws, agent_pi::PiEvent event) {
                                                            ws.handle_pi_event(block_id, std::move(event), generation);
                                                        });
    }

    auto found = agent_runtimes.find(block_id);
    if (found == agent_runtimes.end()) {
        set_agent_failed(block_id, "no runtime");
    } else if (auto sent = found->second.agent.send_prompt(text); !sent) {
        set_agent_failed(block_id, sent.error());
    }
    notify();
}

void Workspace::handle_pi_event(std::uint64_t block_id, agent_pi::PiEvent event, std::uint64_t generation) {
    agent_updates::EventUpdates result = agent_updates::pi_event_to_updates(std::move(event));
    for (auto& update : result.updates) apply_and_broadcast(block_id, std::move(update));
    if (result.exited) {
        auto found = agent_runtimes.find(block_id);
        if (found != agent_runtimes.end() && found->second.generation == generation) agent_runtimes.erase(found);
    }
    notify();
}

void Workspace::set_agent_failed(std::uint64_t block_id, std::string error) {
    apply_and_broadcast(block_id, failed_update(std::move(error)));
    notify();
}

void Workspace::apply_and_broadcast(std::uint64_t block_id, party::AgentUpdate update) {
    if (blocks::AgentBlock* agent = agent_of(find_block(block_id))) agent_updates::apply_agent_update(*agent, update);
    announce_to_peers(party, party::Frame{party::frames::AgentUpdate{block_id, std::move(update)}});
}

}  // namespace zanfold::app
