// The records a window's workspace holds beside its canvas (selection, overlays, menus, the
// pointer drag, the party membership) and the small helpers of the application state.
#pragma once

#include "app/party_pump.h"
#include "party/host_state.h"
#include "model/geometry.h"
#include "party/frame.h"
#include "party/relay.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zanfold::views {
class TextInput;
}
namespace zanfold::party {
class PartyConn;
}

namespace zanfold::app::state {

// ---- Canvas selection and pointer drag ----

// A text selection inside one block: laid-out lines and byte offsets within them; the anchor
// is where it began, the cursor where it ends, in either order. The party sends it as it is.
using TextSelection = party::SelectionFrame;

// A point in window pixels.
struct WindowPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

// The minimap as one frame laid it out: the world rectangle it maps, its top-left corner in window
// pixels and its scale (window pixels per world unit). Built by app/minimap.
struct MinimapGeometry {
    blocks::WorldRect world;
    WindowPoint top_left;
    float scale = 1;
    // The world point under window point (x, y), clamped to the mapped rectangle.
    blocks::WorldPoint map_to_world(float x, float y) const;
};

// The pointer drag on the canvas; exactly one kind is current.
struct Drag {
    struct None {};
    struct Pan {
        blocks::WorldPoint start_pan;
        WindowPoint start_pointer;
    };
    struct MoveBlock {
        std::uint64_t block_id = 0;
        blocks::WorldPoint grab_offset;   // pointer minus the block's origin, world units
        blocks::WorldPoint start_origin;  // where the block was at the press
    };
    struct ResizeBlock {
        std::uint64_t block_id = 0;
        WindowPoint start_pointer;
        blocks::WorldRect start_rect;
    };
    struct DrawNew {
        blocks::WorldPoint start, current;
    };
    struct ZoomRect {
        blocks::WorldPoint start, current;
    };
    struct SelectText {
        std::uint64_t block_id = 0;  // the block whose text selection the pointer extends
    };
    struct Minimap {
        MinimapGeometry geometry;  // the press's frame: the map does not rescale while held
    };
    std::variant<None, Pan, MoveBlock, ResizeBlock, DrawNew, ZoomRect, SelectText, Minimap> value;
    bool is_none() const { return std::holds_alternative<None>(value); }
    // The block a move or resize drags; none for the other kinds.
    std::optional<std::uint64_t> block_id() const;
};

// ---- Overlays and menus ----

// The open command palette: its field and the selected row (0 when opened).
struct CommandPalette {
    std::shared_ptr<views::TextInput> input;
    std::size_t selected = 0;
    // The text and selection of the last frame that brought the selected row into view: a frame
    // brings it into view again only after a key moved or a keystroke changed them, so that the
    // wheel may scroll the list away from it meanwhile.
    std::optional<std::pair<std::string, std::size_t>> revealed;
};

// The palette row drawn selected among `rows` rows (commands, files), which Enter accepts: the
// selection, at most the last row.
inline std::size_t drawn_selection(std::size_t selected, std::size_t rows) {
    return rows == 0 ? 0 : std::min(selected, rows - 1);
}
// The same in the recents mode: row 0 is the folder picker, recent k is row k + 1.
inline std::size_t drawn_recents_selection(std::size_t selected, std::size_t listed) {
    return std::min(selected, listed);
}

// What the block creator makes.
enum class CreatorMode { File, Diff };

// The open block creator: its mode, field, the world rectangle near which the block goes and the
// selected row.
struct BlockCreator {
    CreatorMode mode = CreatorMode::File;
    std::shared_ptr<views::TextInput> input;
    blocks::WorldRect rect;
    std::size_t selected = 0;
};

// Hosting or joining.
enum class PartyMode { Host, Join };

// The party dialog: its mode and its three fields.
struct PartyModal {
    PartyMode mode = PartyMode::Host;
    std::shared_ptr<views::TextInput> room;
    std::shared_ptr<views::TextInput> relay;
    std::shared_ptr<views::TextInput> name;
};

// The open comment context menu.
struct CommentMenu {
    std::uint64_t block_id = 0;
    std::uint64_t comment_id = 0;
    bool resolved = false;     // the comment's resolved flag when the menu opened
    bool editor_open = false;  // its editor was open when the menu opened
    WindowPoint position;
};

// The open context menu of a block.
struct BlockMenu {
    std::optional<TextSelection> selection;
    std::uint64_t block_id = 0;
    WindowPoint position;
    bool has_selection = false;
};

// The open context menu of the empty canvas.
struct CanvasMenu {
    WindowPoint position;
    blocks::WorldPoint world;
};

// An agent block's provider or model menu: the block and where it opened.
struct AgentMenu {
    std::uint64_t block_id = 0;
    WindowPoint position;
};

// ---- The party membership ----

// One window's membership of a party room.
struct PartyState {
    std::shared_ptr<party::PartyConn> conn;  // the relay connection
    std::string own_peer_id;                 // empty until the relay's welcome
    std::string room;
    std::optional<std::string> host_id;  // none (or empty) until the relay names a host
    std::map<std::string, party::PeerInfo> peers;
    std::map<std::string, blocks::WorldPoint> cursors;
    std::map<std::string, party::SelectionFrame> selections;
    std::map<std::string, blocks::Viewport> viewports;
    std::optional<std::string> follow;
    std::string display_name;
    std::vector<party::ProviderInfo> provider_catalog;
    std::map<std::string, std::vector<std::string>> catalog_models;
    std::string relay_url;
    std::optional<std::string> host_token;
    // Why this party cannot connect at all (a relay address the client refuses): shown instead of
    // reconnecting, and no reconnect is made.
    std::optional<std::string> stopped_reason;
    // Why the last attempt to reach the relay failed, in words, while reconnecting.
    std::optional<std::string> reconnect_reason;
    // The comments this guest asked the host to add with Add Comment, oldest first: the host's
    // announcement of one of them opens its editor here.
    std::vector<party::frames::ProposeAddComment> own_comment_proposals;
    std::uint32_t reconnect_attempts = 0;
    PartyMode mode = PartyMode::Join;
    bool reconnecting = false;
    bool reconnect_scheduled = false;
    bool host_left = false;  // the host named since joining has gone, and no host is named now
    // What the host's shared agent sessions added to this guest's session log since it joined,
    // and whether it stopped adding them (party_pump::kMaxSharedSessionBytesPerJoin).
    std::uint64_t shared_session_bytes = 0;
    bool shared_sessions_stopped = false;
    std::optional<party::HostState> host_state;  // only on the peer that hosts
    // What each peer sent lately, by its rate (party_pump::RateKind).
    party_pump::ProposalRate comment_rate{party_pump::kMaxCommentProposalsPerSecond};
    party_pump::ProposalRate proposal_rate{party_pump::kMaxProposalsPerSecond};
    party_pump::ProposalRate presence_rate{party_pump::kMaxPresencePerSecond};
    // What the relay connection delivered and the pump has not handled yet, oldest first.
    std::deque<std::variant<party::FromRelay, std::string>> pending;  // party::PartyItem

    // True when a host is named and it is this peer (byte for byte).
    bool is_host() const;
    // True when the relay has named a host.
    bool has_host() const { return host_id && !host_id->empty(); }
};

// How a window takes part in shared canvas changes.
enum class Role { Solo, NoHost, Guest, Host };
// The role for an optional party. A guest whose relay connection is being made again has no host
// to take its changes (what it sent meanwhile would be lost unseen), so it counts as NoHost.
Role role_of(const std::optional<PartyState>& party);
// Why a party takes no change now: "party is reconnecting", "party's host has left" or "party has
// no host yet" (none named since joining).
std::string_view no_host_reason(const std::optional<PartyState>& party);

// ---- Helpers ----

// Six characters from "abcdefghjkmnpqrstuvwxyz23456789", drawn from the system's secure source.
std::string random_room_code();

// The relay the party dialog offers and a party started without a choice uses: the build
// setting ZANFOLD_DEFAULT_RELAY_URL (cmake/workspace.cmake).
extern const std::string_view kDefaultRelayUrl;

}  // namespace zanfold::app::state
