// Server-sent events: a decoder that turns a streamed body, fed in chunks of any size, into
// events. Lines end at CRLF, LF or CR (also when a chunk ends between CR and LF); a leading
// byte-order mark is dropped; "data:" lines are joined with line feeds; a blank line dispatches;
// comments (":" lines) and the "retry" field are ignored. The text must be valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zanfold::sse {

// ---- Events ---------------------------------------------------------------------------------------

// One dispatched event.
struct Event {
    std::string event;  // the "event" field ("" when none was given)
    std::string data;   // the data lines joined with line feeds
    std::string id;     // the last "id" field seen in the stream
    friend bool operator==(const Event&, const Event&) = default;
};

// The longest line or event data the decoder buffers before it gives up on the stream.
inline constexpr std::size_t kMaxEventBytes = 16u << 20;

// ---- Decoder --------------------------------------------------------------------------------------

class Decoder {
public:
    // Decodes the next piece of the body, appending each completed event to `out`. A stream
    // that is not valid UTF-8 or holds a line or event above kMaxEventBytes fails; the decoder
    // stays failed and later calls return the same error.
    Result<void> feed(std::string_view bytes, std::vector<Event>& out);
    // The body ended: a last line without a line end counts, and an event that has data but
    // no blank line after it is still dispatched.
    Result<void> finish(std::vector<Event>& out);

private:
    Result<void> take_line(std::vector<Event>& out);
    void dispatch(std::vector<Event>& out);

    std::string line_;       // the current line, without its line end
    std::string data_;       // data lines of the pending event, each followed by "\n"
    std::string event_;      // "event" field of the pending event
    std::string last_id_;    // "id" field, kept across events
    bool has_data_ = false;  // a "data" field was seen since the last dispatch
    bool after_cr_ = false;  // the last byte was a CR: a following LF belongs to it
    bool at_start_ = true;   // nothing but maybe part of a byte-order mark has come yet
    std::string error_;      // set once the stream failed
};

}  // namespace zanfold::sse
