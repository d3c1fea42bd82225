// The prompt path of agent blocks: a submitted composer, starting a block's `pi`
// child with its tool bridge, the child's events as transcript updates, and the
// failures a block shows. pi takes one prompt at a time, so a prompt that comes while
// the child answers waits in the block's queue and is written once the answer has
// ended. Party guests propose prompts to the host; the host sends every update of its
// blocks to the guests.
#include "app/agent_runtime.h"

#include "agent/transcript_updates.h"
#include "app/party_routing.h"
#include "app/workspace.h"
#include "base/file_io.h"
#include "base/logging.h"
#include "base/text.h"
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

constexpr std::string_view kLogTarget = "zanfold::app::agent_block_ops";
constexpr std::string_view kQueueFullText = "Too many prompts waiting for this agent";

// Runtimes of all windows take their generation from one counter.
std::atomic<std::uint64_t> next_generation{0};

blocks::AgentBlock* agent_of(blocks::Block* block) {
    return block ? std::get_if<blocks::AgentBlock>(&block->kind.value) : nullptr;
}

// Puts a prompt's user message into the transcript, once, and shows the block connecting.
void show_prompt(Workspace& ws, std::uint64_t block_id, QueuedPrompt& prompt) {
    if (prompt.in_transcript) return;
    ws.apply_and_broadcast(block_id, blocks::AgentUpdate{blocks::AgentUpdate::UserMessage{prompt.text}});
    ws.apply_and_broadcast(
        block_id,
        blocks::AgentUpdate{blocks::AgentUpdate::Status{blocks::AgentStatus{blocks::AgentStatus::Connecting{}}}});
    prompt.in_transcript = true;
}

blocks::AgentUpdate failed_update(std::string error) {
    return blocks::AgentUpdate{
        blocks::AgentUpdate::Status{blocks::AgentStatus{blocks::AgentStatus::Failed{SharedText(std::move(error))}}}};
}

}  // namespace

AgentProviderChoice resolve_agent_provider(std::string_view block_provider, std::string_view block_model,
                                           const persist::GlobalState& settings, const persist::ProviderConfig& active,
                                           const std::optional<std::string>& saved_api_key) {
    // An entry of the settings file, rather than the built-in provider, can take a key of its own.
    const auto entry_of = [&](const persist::ProviderConfig& config) {
        return settings.providers.empty() ? std::nullopt : std::optional<std::string>(config.id);
    };
    AgentProviderChoice choice{active.provider, active.model, active.api_key, active.base_url, entry_of(active)};
    if (auto entry = settings.provider_by_id(block_provider)) {
        const persist::ProviderConfig resolved = settings.resolve_provider(*entry);
        choice.provider = resolved.provider;
        choice.model = text::is_blank(block_model) ? resolved.model : std::string(block_model);
        choice.api_key = resolved.api_key;
        choice.base_url = resolved.base_url;
        choice.entry_id = entry_of(resolved);
    } else if (!block_provider.empty()) {
        choice.provider = std::string(block_provider);
        if (!block_model.empty()) choice.model = std::string(block_model);
        choice.api_key.reset();
        choice.base_url.reset();
        choice.entry_id.reset();
    }
    if (choice.base_url && text::is_blank(*choice.base_url)) choice.base_url.reset();
    if (!choice.api_key && saved_api_key && !text::is_blank(*saved_api_key)) choice.api_key = saved_api_key;
    return choice;
}

std::string missing_key_text(std::string_view provider, const std::optional<std::string>& entry_id) {
    std::string places = "with \"> Set Agent API Key\u2026\" in the command palette (Settings)";
    if (entry_id) places += fmt::format(", as \"api_key\" of provider \"{}\" in ~/.zanfold/state.json", *entry_id);
    const std::string variables =
        provider == persist::kBuiltinProviderId
            ? fmt::format("{} or {}", persist::kBuiltinProviderKeyEnv, persist::kGenericKeyEnv)
            : agent_pi::provider_api_key_env(provider);
    return fmt::format("{} {}: give one {}, or in {}", kPiNoKeyRefusal, provider, places, variables);
}

std::string project_session_key(const std::filesystem::path& project) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(project, ec);
    if (ec) canonical = project;
    return fmt::format("{:016x}", text::fnv1a_64(canonical.string()));
}

std::optional<std::filesystem::path> agent_session_dir(const std::filesystem::path& project, std::uint64_t block_id) {
    auto dir = persist::global_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "agent-sessions" / project_session_key(project) / std::to_string(block_id);
}

namespace {

// Removes a session folder and all it holds; a failure leaves it (nothing to tell anyone).
void remove_session_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) log::warn(kLogTarget, "agent session folder not removed", {{"error", ec.message()}});
    else log::debug(kLogTarget, "agent session folder removed", {{"path", folder}});
}

}  // namespace

bool folder_has_entries(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

void Workspace::submit_agent_prompt(std::uint64_t block_id) {
    auto input = agents().agent_inputs().find(block_id);
    if (input == agents().agent_inputs().end() || !input->second) return;
    const state::Role role = state::role_of(party_session().party());
    if (const auto queue = agents().agent_queues().find(block_id);
        (role == state::Role::Solo || role == state::Role::Host) && queue != agents().agent_queues().end() &&
        queue->second.size() >= kMaxQueuedPrompts) {
        flash(std::string(kQueueFullText));  // the composer keeps the text
        return notify();
    }
    std::string text = input->second->take();
    if (text::is_blank(text)) return;
    const auto run_here = [&] { host_submit_agent_prompt(block_id, std::move(text)); };
    route_by_role(party_session().party(),
                  {
                      .solo = run_here,
                      .host = run_here,
                      .guest =
                          [&] {
                              propose_to_host(*party_session().party(), party::Frame{party::frames::ProposeAgentPrompt{
                                                                            block_id, std::move(text)}});
                              notify();
                          },
                      .no_host = [this] { notify(); },  // nobody to send it to yet: the text is dropped
                  });
}

void Workspace::host_submit_agent_prompt(std::uint64_t block_id, std::string text) {
    run_prompt_here(block_id, std::move(text), AgentTools::Full);
}

std::optional<std::string> Workspace::host_apply_agent_prompt(std::uint64_t block_id, std::string text) {
    // A blank proposal is dropped as a blank composer is; one for no agent block starts nothing.
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    if (!agent || text::is_blank(text)) return std::nullopt;
    if (agents().guest_prompted_blocks().contains(block_id) && status_needs_child(agent->status))
        return std::string(kGuestPromptBusyNotice);

    const AgentRuntime* own = agents().runtime_of(block_id);
    if (!own || own->tools != AgentTools::Guest) {
        // This prompt starts a child for a guest: make room among the others, or refuse.
        std::vector<std::uint64_t> guests;
        for (const auto& [id, runtime] : agents().agent_runtimes())
            if (runtime.tools == AgentTools::Guest) guests.push_back(id);
        if (guests.size() >= kMaxGuestAgentChildren) {
            const auto idle = std::find_if(guests.begin(), guests.end(), [&](std::uint64_t id) {
                const blocks::AgentBlock* other = agent_of(find_block(id));
                return !other || !status_needs_child(other->status);
            });
            if (idle == guests.end()) return std::string(kGuestAgentsBusyNotice);
            drop_agent_runtime(*idle);
        }
    }
    agents().mark_guest_prompted(block_id);
    run_prompt_here(block_id, std::move(text), AgentTools::Guest);
    return std::nullopt;
}

void Workspace::run_prompt_here(std::uint64_t block_id, std::string text, AgentTools tools) {
    QueuedPrompt prompt{std::move(text), tools == AgentTools::Guest};
    if (!agent_prompt_must_wait(block_id)) {
        start_agent_prompt(block_id, std::move(prompt), true);
        return;
    }
    // pi takes one prompt at a time: this one is written when the answer before it has ended.
    std::deque<QueuedPrompt>& queue = agents().queue_for(block_id);
    if (queue.size() >= kMaxQueuedPrompts) {
        log::warn(kLogTarget, "agent prompt queue full; prompt not queued", {{"block_id", block_id}});
        flash(std::string(kQueueFullText));
        return notify();
    }
    queue.push_back(std::move(prompt));
    notify();
}

bool Workspace::agent_prompt_must_wait(std::uint64_t block_id) const {
    if (const auto queue = agents().agent_queues().find(block_id);
        queue != agents().agent_queues().end() && !queue->second.empty())
        return true;
    const auto found = agents().agent_runtimes().find(block_id);
    return found != agents().agent_runtimes().end() && (found->second.answering || found->second.awaiting);
}

std::vector<std::string> Workspace::queued_agent_prompts(std::uint64_t block_id) const {
    std::vector<std::string> texts;
    if (const auto found = agents().agent_runtimes().find(block_id);
        found != agents().agent_runtimes().end() && found->second.awaiting && !found->second.awaiting->in_transcript)
        texts.push_back(found->second.awaiting->text);
    if (const auto queue = agents().agent_queues().find(block_id); queue != agents().agent_queues().end())
        for (const QueuedPrompt& prompt : queue->second) texts.push_back(prompt.text);
    return texts;
}

bool Workspace::start_agent_prompt(std::uint64_t block_id, QueuedPrompt prompt, bool show_first) {
    const auto show = [&] { show_prompt(*this, block_id, prompt); };
    if (show_first) show();

    // The tools follow the prompt's sender and the block's read-only flag at the time it is sent.
    const blocks::AgentBlock* agent = agent_of(find_block(block_id));
    const AgentTools tools = prompt.from_guest          ? AgentTools::Guest
                             : agent && agent->readonly ? AgentTools::ReadOnly
                                                        : AgentTools::Full;
    // A child started with other tools than this prompt may use is replaced.
    if (const AgentRuntime* running = agents().runtime_of(block_id); running && running->tools != tools)
        agents().drop_runtime(block_id);

    if (!agents().agent_runtimes().count(block_id)) {
        agent_pi::PiSpawnOptions options;
        options.restrict_tools = tools == AgentTools::ReadOnly;
        options.guest_tools = tools == AgentTools::Guest;

        const persist::ProviderConfig active = persist::active_provider();
        rt::Runtime& runtime = *rt::RUNTIME;

        std::optional<agent_tool_bridge::BridgeSpawned> bridge;
        if (auto spawned = agent_tool_bridge::spawn(block_id, runtime)) {
            bridge.emplace(std::move(spawned.value()));
            options.env.emplace_back("ZANFOLD_TOOL_SOCK", bridge->alive.path());
            if (auto extension = agent_pi::resolve_pi_extension(agent_pi::executable_dir())) {
                log::info(kLogTarget, "loading zanfold-tools pi extension", {{"path", extension->string()}});
                options.extensions.push_back(*extension);
            } else {
                log::warn(
                    kLogTarget,
                    "zanfold-tools extension not found near the executable, bundle, or project — pi will lack canvas "
                    "tools (open_file / open_diff / add_comment)");
            }
        } else {
            log::warn(kLogTarget, "tool bridge failed to start; pi will lack canvas tools",
                      {{"error", spawned.error()}});
        }

        const persist::GlobalState global = look().settings().current();
        const std::string block_provider = agent ? std::string(agent->provider.view()) : std::string();
        const std::string block_model = agent ? std::string(agent->model.view()) : std::string();
        AgentProviderChoice choice =
            resolve_agent_provider(block_provider, block_model, global, active, look().agent_api_key());
        options.provider = std::move(choice.provider);
        options.model = std::move(choice.model);
        options.api_key = std::move(choice.api_key);
        // A provider with an address of its own: the canvas-tools extension points pi's provider
        // there, so that the key goes only where the user sent it; without the extension nothing starts.
        if (choice.base_url && options.provider) {
            if (options.extensions.empty()) {
                show();
                apply_and_broadcast(block_id,
                                    failed_update(fmt::format("Not started: the provider's base_url ({}) needs the "
                                                              "zanfold-tools extension, which was not found",
                                                              *choice.base_url)));
                bridge.reset();
                notify();
                return false;
            }
            options.env.emplace_back(agent_pi::kProviderVariable, *options.provider);
            options.env.emplace_back(agent_pi::kProviderBaseUrlVariable, *choice.base_url);
        }
        std::string no_key_text = missing_key_text(options.provider.value_or(""), choice.entry_id);

        if (auto session = agent_session_dir(project().root(), block_id)) {
            // A block that shows no answer has no conversation to continue: a session left under
            // its id (a deleted block's, whose id it took) is not its own, and goes.
            const bool answered = agent && std::any_of(agent->messages.begin(), agent->messages.end(),
                                                       [](const blocks::AgentMessage& message) {
                                                           return message.role == blocks::ChatRole::Assistant;
                                                       });
            if (!answered && folder_has_entries(*session)) remove_session_folder(*session);
            // Private folders: transcripts hold code and whatever the agent read. A folder that
            // cannot be made leaves pi to report the failure.
            (void)file_io::make_private_dirs(*session);
            options.continue_session = answered && folder_has_entries(*session);
            options.session_dir = std::move(*session);
        }

        auto spawned = agent_pi::PiAgent::spawn(project().root(), std::move(options));
        if (!spawned) {
            show();
            apply_and_broadcast(block_id, failed_update(fmt::format("spawn pi: {}", spawned.error())));
            bridge.reset();
            notify();
            return false;
        }
        const std::uint64_t generation = ++next_generation;
        std::optional<agent_tool_bridge::BridgeAlive> alive;
        std::optional<agent_tool_bridge::CallReceiver> calls;
        if (bridge) {
            alive.emplace(std::move(bridge->alive));
            calls.emplace(std::move(bridge->calls));
        }
        AgentRuntime started{std::move(alive), std::move(spawned.value().agent), generation, tools};
        started.missing_key_text = std::move(no_key_text);
        agents().add_runtime(block_id, std::move(started));
        if (calls) start_agent_tool_call_task(block_id, std::move(*calls));
        std::weak_ptr<Workspace> weak = weak_from_this();
        rt::spawn_ui_task<Workspace, agent_pi::PiEvent>(weak, std::move(spawned.value().events),
                                                        [block_id, generation](Workspace& ws, agent_pi::PiEvent event) {
                                                            ws.handle_pi_event(block_id, std::move(event), generation);
                                                        });
    }

    AgentRuntime* found = agents().runtime_of(block_id);
    if (!found) {
        show();
        set_agent_failed(block_id, "no runtime");
        return false;
    }
    if (auto sent = found->agent.send_prompt(prompt.text); !sent) {
        show();
        set_agent_failed(block_id, sent.error());
        return false;
    }
    found->answering = true;
    found->awaiting = std::move(prompt);
    notify();
    return true;
}

void Workspace::send_next_queued_prompt(std::uint64_t block_id) {
    for (;;) {
        std::deque<QueuedPrompt>* queue = agents().queue_of(block_id);
        if (!queue) return;
        if (queue->empty() || !agent_of(find_block(block_id))) {
            agents().drop_queue(block_id);  // nothing waits, or the block went
            return;
        }
        if (const AgentRuntime* found = agents().runtime_of(block_id); found && (found->answering || found->awaiting))
            return;
        QueuedPrompt next = std::move(queue->front());
        queue->pop_front();
        if (queue->empty()) agents().drop_queue(block_id);
        // Its user message is shown once pi takes it, so that no late event of the answer before
        // lands under it; a prompt that cannot be written is shown with its failure at once.
        if (start_agent_prompt(block_id, std::move(next), false)) return;
    }
}

bool Workspace::take_prompt_response(std::uint64_t block_id, AgentRuntime& runtime,
                                     agent_pi::PiEvent::Response& response) {
    if (!runtime.awaiting || !(response.command.empty() || response.command == "prompt")) return true;
    QueuedPrompt prompt = std::move(*runtime.awaiting);
    runtime.awaiting.reset();
    const auto show = [&] { show_prompt(*this, block_id, prompt); };
    if (response.success) {
        runtime.refusals = 0;
        show();
        return true;
    }
    if (response.error && response.error->find(kPiBusyRefusal) != std::string::npos) {
        // pi is still busy with the answer before (settling it, or trying a failed request again):
        // the prompt waits at the head of the queue and is written again after a pause.
        runtime.answering = false;
        agents().queue_for(block_id).push_front(std::move(prompt));
        const std::uint64_t generation = runtime.generation;
        runtime.resend_timer = rt::UiTimer::start(resend_delay(runtime.refusals++), false,
                                                  [weak = weak_from_this(), block_id, generation] {
                                                      auto ws = weak.lock();
                                                      if (!ws) return false;
                                                      const AgentRuntime* found = ws->agents().runtime_of(block_id);
                                                      if (!found || found->generation == generation)
                                                          ws->send_next_queued_prompt(block_id);
                                                      return false;
                                                  });
        return false;
    }
    // Refused for good (no key, no model, …): the prompt is shown with pi's reason.
    runtime.answering = false;
    show();
    return true;
}

void Workspace::handle_pi_event(std::uint64_t block_id, agent_pi::PiEvent event, std::uint64_t generation) {
    AgentRuntime* runtime = agents().runtime_of(block_id);
    if (runtime && runtime->generation != generation) runtime = nullptr;
    bool apply = true;
    bool answer_ended = false;
    std::string exit_reason;  // the child's first line of standard error, when it ended before any event
    if (runtime) {
        // pi answered, or ended, without a reply line for the prompt written last: it took it.
        const auto taken = [&] {
            agent_pi::PiEvent::Response accepted{true};
            take_prompt_response(block_id, *runtime, accepted);
        };
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, agent_pi::PiEvent::Stderr>) {
                    if (!runtime->heard && runtime->first_error_line.empty() && !text::is_blank(e.line)) {
                        const std::string_view line = text::trim_white_space(e.line);
                        runtime->first_error_line = std::string(line.substr(
                            0, text::floor_char_boundary(line, std::min(line.size(), kMaxQuotedErrorBytes))));
                    }
                    return;
                } else if constexpr (std::is_same_v<E, agent_pi::PiEvent::Exited>) {
                    if (!runtime->heard) exit_reason = runtime->first_error_line;
                } else {
                    runtime->heard = true;
                }
                if constexpr (std::is_same_v<E, agent_pi::PiEvent::Response>) {
                    // Refused for want of a key: the block says where a key goes.
                    if (!e.success && e.error && e.error->starts_with(kPiNoKeyRefusal))
                        e.error = runtime->missing_key_text;
                    apply = take_prompt_response(block_id, *runtime, e);
                    answer_ended = apply && !runtime->answering;
                } else if constexpr (std::is_same_v<E, agent_pi::PiEvent::AgentStart> ||
                                     std::is_same_v<E, agent_pi::PiEvent::RetryStart>) {
                    runtime->answering = true;  // also a retry of the answer before: the child is taken
                } else if constexpr (std::is_same_v<E, agent_pi::PiEvent::AgentEnd>) {
                    taken();
                    runtime->answering = false;
                    answer_ended = true;
                } else if constexpr (std::is_same_v<E, agent_pi::PiEvent::Exited>) {
                    taken();  // shown with the child's end rather than lost with it
                }
            },
            event.value);
    }
    agent_updates::EventUpdates result = agent_updates::pi_event_to_updates(std::move(event));
    // A child that ended before saying anything tells why on its standard error ("node: No such file…").
    if (!exit_reason.empty()) {
        for (auto& update : result.updates) {
            auto* status = std::get_if<blocks::AgentUpdate::Status>(&update.value);
            auto* failed = status ? std::get_if<blocks::AgentStatus::Failed>(&status->status.value) : nullptr;
            if (failed) failed->error = SharedText(fmt::format("{}: {}", failed->error.view(), exit_reason));
        }
    }
    if (apply)
        for (auto& update : result.updates) apply_and_broadcast(block_id, std::move(update));
    if (result.exited && runtime) {
        agents().drop_runtime(block_id);
        answer_ended = true;
    }
    // The next waiting prompt goes once the child is free (a new child when this one ended).
    if (answer_ended) send_next_queued_prompt(block_id);
    notify();
}

void Workspace::set_agent_failed(std::uint64_t block_id, std::string error) {
    apply_and_broadcast(block_id, failed_update(std::move(error)));
    notify();
}

void Workspace::stop_replaced_agent_runtimes(const std::vector<blocks::Block>& incoming) {
    const bool hosting = state::role_of(party_session().party()) == state::Role::Host ||
                         state::role_of(party_session().party()) == state::Role::Solo;
    agents().drop_runtimes_if([&](std::uint64_t id) {
        if (!hosting) return true;  // only a host or a window alone runs agents
        return std::none_of(incoming.begin(), incoming.end(), [&](const blocks::Block& block) {
            return block.id == id && std::holds_alternative<blocks::AgentBlock>(block.kind.value);
        });
    });
}

void Workspace::discard_agent_session(std::uint64_t block_id) {
    const auto folder = agent_session_dir(project().root(), block_id);
    std::optional<AgentRuntime> runtime = agents().take_runtime(block_id);
    if (!folder) return;
    // pi writes its session until it has ended: the folder goes once it has.
    log::debug(kLogTarget, "agent session discarded", {{"block_id", block_id}, {"running", runtime.has_value()}});
    const auto remove = [folder = *folder] { remove_session_folder(folder); };
    if (runtime) runtime->agent.stop_then(remove);
    else if (!rt::RUNTIME->writer().post(remove)) remove();
}

void Workspace::clear_agent_session(std::uint64_t block_id) {
    if (agents().runtime_of(block_id)) return;
    if (const auto folder = agent_session_dir(project().root(), block_id); folder && std::filesystem::exists(*folder))
        remove_session_folder(*folder);
}

void Workspace::drop_agent_runtime(std::uint64_t block_id) {
    AgentRuntime* found = agents().runtime_of(block_id);
    if (!found) return;
    // A prompt written but not taken yet waits again, for the next child.
    if (found->awaiting && !found->awaiting->in_transcript)
        agents().queue_for(block_id).push_front(std::move(*found->awaiting));
    agents().drop_runtime(block_id);
}

bool status_needs_child(const blocks::AgentStatus& status) {
    return !std::holds_alternative<blocks::AgentStatus::Idle>(status.value) &&
           !std::holds_alternative<blocks::AgentStatus::Failed>(status.value);
}

std::chrono::milliseconds resend_delay(std::size_t refusals) {
    std::chrono::milliseconds delay = kResendFirstDelay;
    for (std::size_t i = 0; i < refusals && delay < kResendLongestDelay; ++i) delay *= 2;
    return std::min(delay, kResendLongestDelay);
}

void Workspace::settle_unbacked_agent_statuses() {
    for (blocks::Block& block : canvas().mutable_blocks()) {
        blocks::AgentBlock* agent = agent_of(&block);
        // A window that quit mid-answer saved the status of a child that is gone.
        if (agent && !agents().agent_runtimes().count(block.id) && status_needs_child(agent->status))
            agent->status = blocks::AgentStatus{blocks::AgentStatus::Idle{}};
    }
}

void Workspace::apply_and_broadcast(std::uint64_t block_id, blocks::AgentUpdate update) {
    if (blocks::AgentBlock* agent = agent_of(find_block(block_id))) agent_updates::apply_agent_update(*agent, update);
    announce_to_peers(party_session().party(), party::Frame{party::frames::AgentUpdate{block_id, std::move(update)}});
}

}  // namespace zanfold::app
