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

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

namespace zanfold::app {

namespace {

constexpr std::string_view kTarget = "zanfold::app::agent_block_ops";

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Runtimes of all windows take their generation from one counter.
std::atomic<std::uint64_t> next_generation{0};

blocks::AgentBlock* agent_of(blocks::Block* block) {
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

// Whether the block is working on a prompt (from its start until it is idle or failed).
bool answering(const blocks::AgentBlock& agent) {
    return !std::holds_alternative<blocks::AgentStatus::Idle>(agent.status.value) &&
           !std::holds_alternative<blocks::AgentStatus::Failed>(agent.status.value);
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

std::string project_session_key(const std::filesystem::path& project) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(project, ec);
    if (ec) canonical = project;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : canonical.string()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{:016x}", hash);
}

std::optional<std::filesystem::path> agent_session_dir(const std::filesystem::path& project, std::uint64_t block_id) {
    auto dir = persist::global_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "agent-sessions" / project_session_key(project) / std::to_string(block_id);
}

// Creates the session folder and the two folders above it below the settings folder, each
// private (0700): transcripts hold code and whatever the agent read.
void make_private_session_dir(const std::filesystem::path& session) {
    const std::filesystem::path levels[] = {session.parent_path().parent_path(), session.parent_path(), session};
    for (const auto& level : levels) {
        std::error_code ec;
        if (std::filesystem::create_directory(level, ec)) {
            std::filesystem::permissions(level, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
        }
    }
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
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    run_prompt_here(block_id, std::move(text), agent && agent->readonly ? AgentTools::ReadOnly : AgentTools::Full);
}

std::optional<std::string> Workspace::host_apply_agent_prompt(std::uint64_t block_id, std::string text) {
    // A blank proposal is dropped as a blank composer is; one for no agent block starts nothing.
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    if (!agent || blank(text)) return std::nullopt;
    if (guest_prompted_blocks.contains(block_id) && answering(*agent)) return std::string(kGuestPromptBusyNotice);

    auto own = agent_runtimes.find(block_id);
    if (own == agent_runtimes.end() || own->second.tools != AgentTools::Guest) {
        // This prompt starts a child for a guest: make room among the others, or refuse.
        std::vector<std::map<std::uint64_t, AgentRuntime>::iterator> guests;
        for (auto it = agent_runtimes.begin(); it != agent_runtimes.end(); ++it)
            if (it->second.tools == AgentTools::Guest) guests.push_back(it);
        if (guests.size() >= kMaxGuestAgentChildren) {
            const auto idle = std::find_if(guests.begin(), guests.end(), [&](const auto& it) {
                const blocks::AgentBlock* other = agent_of(find_block(it->first));
                return !other || !answering(*other);
            });
            if (idle == guests.end()) return std::string(kGuestAgentsBusyNotice);
            agent_runtimes.erase(*idle);
        }
    }
    guest_prompted_blocks.insert(block_id);
    run_prompt_here(block_id, std::move(text), AgentTools::Guest);
    return std::nullopt;
}

void Workspace::run_prompt_here(std::uint64_t block_id, std::string text, AgentTools tools) {
    apply_and_broadcast(block_id, party::AgentUpdate{party::AgentUpdate::UserMessage{text}});
    apply_and_broadcast(
        block_id,
        party::AgentUpdate{party::AgentUpdate::Status{blocks::AgentStatus{blocks::AgentStatus::Connecting{}}}});

    // A child started with other tools than this prompt may use is replaced.
    if (auto running = agent_runtimes.find(block_id); running != agent_runtimes.end() && running->second.tools != tools)
        agent_runtimes.erase(running);

    if (!agent_runtimes.count(block_id)) {
        const blocks::AgentBlock* agent = agent_of(find_block(block_id));
        agent_pi::PiSpawnOptions options;
        options.restrict_tools = tools == AgentTools::ReadOnly;
        options.guest_tools = tools == AgentTools::Guest;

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

        if (auto session = agent_session_dir(root, block_id)) {
            make_private_session_dir(*session);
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
        agent_runtimes.emplace(block_id,
                               AgentRuntime{std::move(alive), std::move(spawned.value().agent), generation, tools});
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

void Workspace::stop_replaced_agent_runtimes(const std::vector<blocks::Block>& incoming) {
    const bool hosting = state::role_of(party) == state::Role::Host || state::role_of(party) == state::Role::Solo;
    std::erase_if(agent_runtimes, [&](const auto& entry) {
        if (!hosting) return true;  // only a host or a window alone runs agents
        return std::none_of(incoming.begin(), incoming.end(), [&](const blocks::Block& block) {
            return block.id == entry.first && std::holds_alternative<blocks::AgentBlock>(block.kind.value);
        });
    });
}

void Workspace::apply_and_broadcast(std::uint64_t block_id, party::AgentUpdate update) {
    if (blocks::AgentBlock* agent = agent_of(find_block(block_id))) agent_updates::apply_agent_update(*agent, update);
    announce_to_peers(party, party::Frame{party::frames::AgentUpdate{block_id, std::move(update)}});
}

}  // namespace zanfold::app
