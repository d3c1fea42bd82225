/*
 * Splits a byte stream into lines and gathers their fields into events. feed cuts the lines and
 * take_line interprets each, while dispatch emits the pending event at a blank line or when finish
 * is called. Partial lines and events live in the members, so pieces must arrive in stream order,
 * with finish after the last.
 */
#include "sse.h"

#include "base/text.h"

namespace zanfold::sse {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<void> Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
    if (!error_.empty()) return fail(error_);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // A piece "data: x\r" followed by "\n\n" shows the need: the first LF completes the CRLF
        // and is skipped, the second is the blank line that dispatches.
        if (after_cr_) {
            after_cr_ = false;
            if (bytes[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        line_.append(bytes.substr(pos, stop - pos));
        // Line and pending data count together, so 10 MiB of data plus a 7 MiB line fails. Testing
        // before the break also bounds a line whose end has not come.
        if (line_.size() + data_.size() > kMaxEventBytes) {
            error_ = "event larger than 16 MiB";
            return fail(error_);
        }
        if (end == std::string_view::npos) break;
        if (auto taken = take_line(out); !taken) return taken;
        after_cr_ = bytes[end] == '\r';
        pos = end + 1;
    }
    return ok();
}

Result<void> Decoder::finish(std::vector<Event>& out) {
    if (!error_.empty()) return fail(error_);
    if (!line_.empty()) {
        if (auto taken = take_line(out); !taken) return taken;
    }
    dispatch(out);
    return ok();
}

Result<void> Decoder::take_line(std::vector<Event>& out) {
    std::string_view line = line_;
    if (at_start_) {
        at_start_ = false;
        if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    }
    // Checked per line, not per piece, because a piece may end inside a multi-byte character.
    if (!text::is_valid_utf8(line)) {
        error_ = "invalid UTF-8 in the event stream";
        return fail(error_);
    }
    if (line.empty()) {
        dispatch(out);
    } else if (line.front() != ':') {
        const std::size_t colon = line.find(':');
        const std::string_view field = line.substr(0, colon);
        std::string_view value;
        if (colon != std::string_view::npos) {
            // One space is dropped: "data:  a" gives " a". A bare "data" line has an empty value
            // but still marks the event as having data.
            value = line.substr(colon + 1);
            if (value.starts_with(' ')) value.remove_prefix(1);
        }
        if (field == "data") {
            data_.append(value);
            data_.push_back('\n');
            has_data_ = true;
        } else if (field == "event") {
            event_.assign(value);
        } else if (field == "id") {
            if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
        }
        // "retry" and unknown fields are ignored.
    }
    // Must come last, since `line`, `field` and `value` are views into line_.
    line_.clear();
    return ok();
}

void Decoder::dispatch(std::vector<Event>& out) {
    // Tests the flag, not the text: a lone "data:" line yields an event with empty data. Without
    // data the event name is discarded and nothing is emitted.
    if (has_data_) {
        data_.pop_back();  // the line feed after the last data line
        out.push_back(Event{event_, std::move(data_), last_id_});
    }
    data_.clear();
    event_.clear();
    has_data_ = false;
}

}  // namespace zanfold::sse
