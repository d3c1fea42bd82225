/*
 * Answers control requests on a Unix socket from one background thread, out of an in-memory list
 * of blocks. The constructor binds and listens before it starts the thread, so a client can
 * connect as soon as it returns. Each accepted connection takes the next scripted action, or the
 * canvas when the script is empty, and is finished before the next is accepted. The script and the
 * recorded requests are shared with the test's thread under `mutex_`, while the canvas is touched
 * by the serving thread alone. Destruction wakes that thread through a pipe and joins it before
 * closing descriptors.
 */
#include "mcp/fake_control_server.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zanfold::mcp::testing {
namespace {

// `json` keeps insertion order, so `ok` is written first in the reply text.
json ok(json data) {
    json reply = json::object();
    reply["ok"] = true;
    reply["data"] = std::move(data);
    return reply;
}

json err(const std::string& text) {
    json reply = json::object();
    reply["ok"] = false;
    reply["error"] = text;
    return reply;
}

// The result points into `args` and lives no longer than it. Anything but an object, such as the
// null passed when a request has no `args`, counts as having no arguments.
const json* arg(const json& args, const char* name) {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(name);
    return found == args.end() ? nullptr : &*found;
}

// Negative numbers and floats such as 1.0 give nullopt too, so callers report them with the same
// text as an absent id.
std::optional<long long> id_arg(const json& args) {
    const json* id = arg(args, "id");
    if (id == nullptr || !id->is_number_integer() || id->get<long long>() < 0) return std::nullopt;
    return id->get<long long>();
}

std::optional<std::string> string_arg(const json& args, const char* name) {
    const json* value = arg(args, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Writes the two outputs only when both values are numbers; integers and floats are both accepted.
bool numbers(const json& args, const char* a, const char* b, double& first, double& second) {
    const json* x = arg(args, a);
    const json* y = arg(args, b);
    if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return false;
    first = x->get<double>();
    second = y->get<double>();
    return true;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "src/main.cpp" gives "main.cpp"; a path ending in a slash gives an empty string.
std::string last_component(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The pointer goes into `blocks_`, so adding or removing a block invalidates it.
FakeCanvas::Block* FakeCanvas::find(long long id) {
    for (Block& block : blocks_) {
        if (block.id == id) return &block;
    }
    return nullptr;
}

// Ids start at 1. Each block is placed 40 to the right per block already present: the first at x
// 0, the third at x 80. The position follows the current count, so it can repeat after a removal,
// while ids do not.
json FakeCanvas::add_block(std::string kind, std::string title, std::string content) {
    const long long id = ++next_id_;
    const double x = 40.0 * static_cast<double>(blocks_.size());
    blocks_.push_back({id, std::move(kind), std::move(title), std::move(content), x, 40.0, 600.0, 400.0, {}});
    json data = json::object();
    data["id"] = id;
    // Read back from the stored block, since `title` was moved from above.
    data["title"] = blocks_.back().title;
    return ok(std::move(data));
}

// All checks come before the single change at the end, so a refused comment leaves the canvas and
// the id counter as they were.
json FakeCanvas::add_comment(const json& args) {
    const auto target = string_arg(args, "target");
    const auto anchor = string_arg(args, "anchor");
    const auto body = string_arg(args, "body");
    if (!target || !anchor || !body) return err("add_comment: `target`, `anchor`, and `body` are all required");
    if (blank(*body)) return err("add_comment: empty body");
    if (blank(*anchor)) return err("add_comment: empty anchor (pass the literal code snippet to annotate)");

    // Trims both ends. For a target of nothing but whitespace the first erase removes everything,
    // and the second then starts at npos + 1, which is 0, and is harmless on the empty string.
    std::string wanted = *target;
    wanted.erase(0, wanted.find_first_not_of(" \t\r\n"));
    wanted.erase(wanted.find_last_not_of(" \t\r\n") + 1);
    Block* block = nullptr;
    // Takes the first match in canvas order, and only while nothing is chosen yet, so an earlier,
    // stricter pass wins over a later one. With titles "src/a.cpp" and "A.cpp", the target "a.cpp"
    // picks "A.cpp" in the second pass, although "src/a.cpp" comes first and would match in the
    // third.
    const auto pick = [&](auto&& same) {
        for (Block& candidate : blocks_) {
            if (block == nullptr && same(candidate.title)) block = &candidate;
        }
    };
    pick([&](const std::string& title) { return title == wanted; });
    pick([&](const std::string& title) { return lower(title) == lower(wanted); });
    pick([&](const std::string& title) { return lower(last_component(title)) == lower(last_component(wanted)); });
    if (block == nullptr) {
        return err(fmt::format("add_comment: no open block matches `{}` (call open_file/open_diff first)", wanted));
    }

    std::vector<std::size_t> places;
    // Stepping by one character counts overlapping matches as well: "aa" in "aaa" is found at 0
    // and 1 and so is ambiguous.
    for (auto at = block->content.find(*anchor); at != std::string::npos; at = block->content.find(*anchor, at + 1)) {
        places.push_back(at);
    }
    if (places.empty()) {
        return err(
            fmt::format("add_comment: anchor not found in `{}` \u2014 retry with the exact text (whitespace-sensitive)",
                        block->title));
    }
    if (places.size() > 1) {
        return err(
            fmt::format("add_comment: anchor matched {} places in `{}` \u2014 include more surrounding context so "
                        "it's unique",
                        places.size(), block->title));
    }
    if (block->kind == "agent") return err(fmt::format("add_comment: failed to apply on block #{}", block->id));

    // Counts the line feeds before the offset, which gives a line number from 0.
    const auto line_of = [&](std::size_t offset) {
        return static_cast<long long>(std::count(block->content.begin(), block->content.begin() + offset, '\n'));
    };
    const long long start = line_of(places[0]);
    const long long end = line_of(places[0] + anchor->size() - 1);
    // Comments draw from the same counter as blocks: after block 1, its first comment is 2 and the
    // next block 3.
    block->comments.push_back({++next_id_, start, end, *body});
    json data = json::object();
    data["message"] =
        fmt::format("added comment on block #{} lines {}-{} (matched anchor)", block->id, start + 1, end + 1);
    return ok(std::move(data));
}

// Failures come back as error replies whose text names the method. Arguments are checked before
// the block is looked up, so a request wrong in both ways reports the argument.
json FakeCanvas::apply(const std::string& method, const json& args) {
    if (method == "list_canvas") {
        json blocks = json::array();
        for (const Block& block : blocks_) {
            json entry = json::object();
            entry["id"] = block.id;
            entry["kind"] = block.kind;
            entry["title"] = block.title;
            entry["x"] = block.x;
            entry["y"] = block.y;
            entry["w"] = block.w;
            entry["h"] = block.h;
            entry["comment_count"] = block.comments.size();
            blocks.push_back(std::move(entry));
        }
        json data = json::object();
        data["blocks"] = std::move(blocks);
        return ok(std::move(data));
    }
    if (method == "get_block") {
        const auto id = id_arg(args);
        if (!id) return err("get_block: missing integer `id`");
        const Block* block = find(*id);
        if (block == nullptr) return err(fmt::format("get_block: no block #{}", *id));
        json comments = json::array();
        for (const Comment& comment : block->comments) {
            json entry = json::object();
            entry["id"] = comment.id;
            // Stored counted from 0, reported counted from 1, as the app's control server does.
            entry["start_line"] = comment.start_line + 1;
            entry["end_line"] = comment.end_line + 1;
            entry["body"] = comment.body;
            entry["resolved"] = false;
            comments.push_back(std::move(entry));
        }
        json data = json::object();
        data["id"] = block->id;
        data["kind"] = block->kind;
        data["title"] = block->title;
        data["content"] = block->content;
        data["comments"] = std::move(comments);
        return ok(std::move(data));
    }
    if (method == "add_code_block") {
        const auto title = string_arg(args, "title");
        // A string `path` takes precedence over `source`, so giving both ends in the read error
        // below. A `path` of another type counts as absent.
        if (const auto source = string_arg(args, "source"); source && !string_arg(args, "path")) {
            return add_block("code", title.value_or("untitled"), *source);
        }
        if (const auto path = string_arg(args, "path")) {
            // The stand-in has no project folder, so no file can be read.
            return err(fmt::format("add_code_block: could not read `{}` under project `{}` (missing or empty)", *path,
                                   "/fake-project"));
        }
        return err("add_code_block: provide either `path` or `source`");
    }
    if (method == "add_diff_block") {
        // `git_ref` outranks `diff` in the same way.
        if (const auto diff = string_arg(args, "diff"); diff && !string_arg(args, "git_ref")) {
            return add_block("diff", string_arg(args, "title").value_or("diff"), *diff);
        }
        if (const auto git_ref = string_arg(args, "git_ref")) {
            return err(fmt::format("add_diff_block `{}`: not a git repository", *git_ref));
        }
        return err("add_diff_block: provide either `git_ref` or `diff`");
    }
    if (method == "add_comment") return add_comment(args);
    // Both methods take an id and two numbers, so they share the checks and differ in the names
    // and fields used.
    if (method == "move_block" || method == "resize_block") {
        const bool move = method == "move_block";
        const auto id = id_arg(args);
        if (!id) return err(fmt::format("{}: missing integer `id`", method));
        double a = 0;
        double b = 0;
        if (!numbers(args, move ? "x" : "w", move ? "y" : "h", a, b)) {
            return err(fmt::format("{}: missing numeric {}", method, move ? "`x` / `y`" : "`w` / `h`"));
        }
        Block* block = find(*id);
        if (block == nullptr) return err(fmt::format("{}: no block #{}", method, *id));
        if (move) {
            block->x = a, block->y = b;
        } else {
            // Sizes have a floor of 280 by 160; positions have none.
            block->w = std::max(a, 280.0), block->h = std::max(b, 160.0);
        }
        json data = json::object();
        data["id"] = *id;
        // Reports the stored values, so a resize to 100 by 500 answers 280 by 500.
        data[move ? "x" : "w"] = move ? block->x : block->w;
        data[move ? "y" : "h"] = move ? block->y : block->h;
        return ok(std::move(data));
    }
    if (method == "remove_block") {
        const auto id = id_arg(args);
        if (!id) return err("remove_block: missing integer `id`");
        const auto found = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.id == *id; });
        if (found == blocks_.end()) return err(fmt::format("remove_block: no block #{}", *id));
        // The block's comments go with it, and its id is not handed out again because the counter
        // only rises.
        blocks_.erase(found);
        json data = json::object();
        data["removed"] = *id;
        return ok(std::move(data));
    }
    return err(fmt::format("unknown method: {}", method));
}

FakeControlServer::FakeControlServer(std::string path) : path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the array: the address is zeroed, so the byte left over ends
    // the string after the memcpy.
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path_);
    std::memcpy(address.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The unlink above matters here, as bind fails when the socket file already exists. Up to the
    // backlog, clients can connect while another one is being served.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::pipe(wake_pipe_) != 0) {
        throw std::runtime_error(fmt::format("fake control server at {}: {}", path_, std::strerror(errno)));
    }
    // Started in the body rather than the initializer list, because `thread_` is declared before
    // the mutex, script and canvas that the thread uses.
    thread_ = std::thread([this] { serve(); });
}

FakeControlServer::~FakeControlServer() {
    const char wake = 'x';
    (void)!::write(wake_pipe_[1], &wake, 1);
    // Waits for a connection in progress, including its scripted delay. The descriptors may be
    // closed only after this, since the thread polls them.
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    ::unlink(path_.c_str());
}

// Replaces whatever is left of an earlier script instead of adding to it.
void FakeControlServer::script(std::vector<FakeAction> actions) {
    std::lock_guard lock(mutex_);
    script_.assign(actions.begin(), actions.end());
}

std::vector<std::string> FakeControlServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeControlServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked ahead of the listener, so at shutdown connections still waiting are not
        // accepted.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counts every accepted connection, also those closed unread, which leave no entry in the
        // requests.
        ++connections_;
        FakeAction action;
        {
            // The lock must end before serve_one, which takes the same non-recursive mutex.
            std::lock_guard lock(mutex_);
            if (!script_.empty()) {
                action = std::move(script_.front());
                script_.pop_front();
            }
        }
        serve_one(fd, std::move(action));
        ::close(fd);
    }
}

// Leaves `fd` open on every path; serve() closes it after the return.
void FakeControlServer::serve_one(int fd, FakeAction action) {
    if (action.kind == FakeAction::Kind::CloseUnread) return;
    std::string request;
    char buffer[4096];
    // The line may arrive in pieces. A peer that closes early ends the loop, and what came so far,
    // possibly nothing, is still recorded.
    while (request.find('\n') == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    {
        // Recorded before any answer goes out, so a client that has its reply can count on finding
        // its request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // Sleeps without the lock, so script() and requests() stay usable during the delay.
    if (action.delay.count() > 0) std::this_thread::sleep_for(action.delay);

    std::string answer;
    switch (action.kind) {
        case FakeAction::Kind::Reply: answer = action.bytes; break;
        case FakeAction::Kind::CloseWithoutReply: return;
        case FakeAction::Kind::CloseUnread: return;
        case FakeAction::Kind::Canvas: {
            // With exceptions turned off, bad JSON gives a discarded value, which is not an object
            // and so ends in the error reply.
            const json parsed = json::parse(request, nullptr, false);
            const bool well_formed = parsed.is_object() && parsed.contains("method") && parsed["method"].is_string();
            const json reply = well_formed
                                   ? canvas_.apply(parsed["method"].get<std::string>(), parsed.value("args", json()))
                                   : err("bad json: request is not a control request");
            // dump() without indentation escapes line feeds inside strings, so the reply is
            // exactly one line.
            answer = reply.dump() + "\n";
            break;
        }
    }
    std::string_view rest = answer;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program. A send may take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace zanfold::mcp::testing
