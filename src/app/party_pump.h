// The party event pump's rules that do not need a window: how often it runs, the reconnect back-off,
// which peer each frame is taken from, and the bounds on what peers may send. The pump itself is
// Workspace::pump_party_events (party_pump.cpp).
#pragma once

#include "model/block.h"
#include "model/geometry.h"
#include "party/frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanfold::app::party_pump {

// ---- Timing ----

// The pump's period.
inline constexpr std::chrono::milliseconds kPumpPeriod{40};
// How long one turn of the pump handles frames before it gives the UI loop back (input, paints,
// control calls); what is left waits for the next turn, which comes as soon as the loop is free.
inline constexpr std::chrono::microseconds kPumpSlice{4000};
// The wait before reconnect attempt `attempts` + 1: 500 ms × 2^min(attempts, 5), at most 15 s.
std::uint32_t reconnect_delay_ms(std::uint32_t attempts);
// Why a connection failed, in words for the person: the relay client's error item less its
// "connect failed: " prefix ("127.0.0.1:8787: connection refused"), a close said as such.
std::string failure_words(std::string_view error);

// ---- Gating ----

// From whom a frame is taken.
enum class Gate {
    AnyPeer,            // presence and file queries
    HostOnly,           // proposals: only the peer that hosts (and holds a host state where it needs one)
    FromHost,           // announcements: only when the sender is the named host
    FromHostElsewhere,  // from the host, and ignored on the host itself
};
// The gate of a frame kind.
Gate gate_of(const party::Frame& frame);
// Whether a frame from `from` is handled at a peer with this role: `is_host` this peer hosts,
// `host` the named host ("" when none).
bool passes_gate(Gate gate, bool is_host, std::string_view from, std::string_view host);

// ---- What peers may send ----

// The largest coordinate or size a peer may send, in world units: far beyond any real canvas, yet
// small enough that no view or placement arithmetic on it overflows.
inline constexpr float kMaxWorldExtent = 1.0e15f;
// Ids at or above this are refused from the wire, so the counter never wraps.
inline constexpr std::uint64_t kMaxWireId = std::uint64_t{1} << 63;

// A finite coordinate within the world bounds.
bool usable_coordinate(float value);
// A finite point within the world bounds.
bool usable_point(const blocks::WorldPoint& point);
// A rectangle with a usable origin and finite sizes within the bounds.
bool usable_rect(const blocks::WorldRect& rect);
// A frame whose geometry and ids can be applied: every point, size and rectangle usable (a
// viewport's zoom only finite and positive), every id and counter below 2^63.
bool frame_is_usable(const party::Frame& frame);
// Whether no id is held twice among the blocks and their comments (they share one counter).
bool ids_are_unique(const std::vector<blocks::Block>& blocks);
// Whether `id` is held by a block other than `block_id` or by a comment of another block.
bool id_held_outside(const std::vector<blocks::Block>& blocks, std::uint64_t id, std::uint64_t block_id);

// A display name from the relay or a peer keeps at most this many characters; a longer one is cut
// to one less and ends with "…", so labels and tooltips show it elided.
inline constexpr std::size_t kMaxNameChars = 64;
// Characters a received name drops besides the controls: the bidi marks, embeddings, overrides and
// isolates, which would turn the text around the name (a toast, a list) the other way, and the line
// and paragraph separators.
inline constexpr std::pair<char32_t, char32_t> kDroppedNameRanges[] = {
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200E, 0x200F},  // left-to-right and right-to-left marks
    {0x2028, 0x2029},  // line and paragraph separators
    {0x202A, 0x202E},  // embeddings, pop, overrides
    {0x2066, 0x2069},  // isolates and pop
};
// Whether a received name drops the character: a C0 or C1 control, DEL, or one of the ranges above.
bool is_dropped_from_names(char32_t c);
// The name as this window keeps it: the dropped characters taken out, then cut to kMaxNameChars.
std::string received_name(std::string_view name);
// A received text as shown: the dropped characters taken out, a byte that is not UTF-8 as U+FFFD,
// then cut to `max_chars` (with "…").
std::string received_text(std::string_view text, std::size_t max_chars);
// The characters a host's notice shows at most.
inline constexpr std::size_t kMaxNoticeChars = 200;

// Of the host's catalogue a guest keeps at most this many providers, provider model lists, and
// model names in all.
inline constexpr std::size_t kMaxCatalogEntries = 2000;
// Cuts a received catalogue to those bounds, keeping its order.
void bound_catalog(party::frames::ProviderCatalog& catalog);

// The text a proposed block may bring, in bytes: as much as a proposed project file may hold.
inline constexpr std::size_t kMaxProposedContentBytes = 2 * 1024 * 1024;
// The bytes of text a proposed block brings (path; title and diff; first prompt).
std::size_t proposed_content_bytes(const party::AddSpec& spec);

// ---- What a party writes into a guest's project ----

// The bytes of the host's shared agent sessions a guest appends to its own session log in one
// party membership; nor does it append any that would take the log past session::kMaxLogBytes,
// of which no more is ever read.
inline constexpr std::uint64_t kMaxSharedSessionBytesPerJoin = 4ull << 20;
// What the guest is told, once, when it stops appending them.
inline constexpr std::string_view kSharedSessionsStoppedNotice =
    "The host's agent sessions are no longer saved in this project: a party adds at most 4 MiB to its log, "
    "and the log holds at most 16 MiB";

// ---- Proposal rates ----

// Comment proposals (add, save, resolve, delete) the host takes from one peer per second: about
// what it can draw; the rest are dropped.
inline constexpr std::size_t kMaxCommentProposalsPerSecond = 50;
// Every other proposal (blocks, agents, snapshot, model and file requests) the host takes from one
// peer per second: far above what a person does, each a drag, a click or a key.
inline constexpr std::size_t kMaxProposalsPerSecond = 100;
// Presence frames (cursor, viewport, selection, identity) a window takes from one peer per second:
// a pointer's moves at a display's rate and more.
inline constexpr std::size_t kMaxPresencePerSecond = 240;
// Which of those rates a frame counts toward.
enum class RateKind { None, Presence, Proposal, Comment };
RateKind rate_kind_of(const party::Frame& frame);
// What the host tells a guest, once in each second it drops some of its frames.
std::string rate_notice(RateKind kind);

// ---- Comment bodies ----

// The longest comment body a host takes from a guest and a guest takes from the host, in bytes; a
// longer one would be drawn by every window and saved with the canvas.
inline constexpr std::size_t kMaxCommentBodyBytes = 64 * 1024;
// What the host tells a guest whose comment it refused for its length.
inline constexpr std::string_view kLongCommentNotice = "The host refused your comment: it is over 64 KiB";
// The comment body a frame brings (add and save proposals, an added comment), or null.
const std::string* comment_body_of(const party::Frame& frame);
// Whether that body is over kMaxCommentBodyBytes.
bool comment_body_too_long(const party::Frame& frame);

// Counts each peer's proposals in one-second windows, the first starting at its first proposal.
class ProposalRate {
public:
    enum class Verdict {
        Taken,
        FirstDropped,  // the first one dropped in its window (worth a log line)
        Dropped,
    };
    explicit ProposalRate(std::size_t per_second) : per_second_(per_second) {}
    // Counts one proposal of `peer` at `now`.
    Verdict admit(const std::string& peer, std::chrono::steady_clock::time_point now);

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::size_t count = 0;
    };
    std::size_t per_second_;
    std::map<std::string, Window> windows_;
};

}  // namespace zanfold::app::party_pump
