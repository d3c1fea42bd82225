#include "fuzzy_search.h"

#include "base/project_paths.h"
#include "base/text.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace zanfold::app::palette {

namespace {

// Each character lower-cased on its own with the full mapping (one character may become several),
// without context rules, so every candidate is lowered the same way wherever it appears.
std::u32string lower_characters(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const text::DecodedChar decoded = text::decode_at(text, offset);
        offset += decoded.length;
        const char32_t c = decoded.code_point;
        if (c < 0x80) {
            out.push_back(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c);
            continue;
        }
        const QString lowered = QString::fromUcs4(&c, 1).toLower();
        for (const char32_t part : lowered.toUcs4()) out.push_back(part);
    }
    return out;
}

bool is_separator(char32_t c) { return c == U' ' || c == U'-' || c == U'.' || c == U'/' || c == U'_'; }

// Points for a matched character after a previous one that was (or was not) a separator and did
// (or did not) match.
std::int32_t match_points(bool previous_separator, bool previous_matched) {
    if (previous_separator) return previous_matched ? 14 : 9;
    return previous_matched ? 6 : 1;
}

// Whether every byte of `text` is ASCII, eight bytes at a time.
bool is_ascii(std::string_view text) {
    std::uint64_t bytes = 0;
    std::size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + k, 8);
        bytes |= word;
    }
    for (; k < text.size(); ++k) bytes |= static_cast<unsigned char>(text[k]);
    return (bytes & 0x8080808080808080ull) == 0;
}

char32_t lower_ascii(char c) { return static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// The greedy walk over the lowered candidate characters `chars(k)`, k < `count`, against the
// lowered query characters `wanted(i)`, i < `wanted_count`.
template <typename Wanted, typename Chars>
std::optional<std::int32_t> greedy_walk(Wanted wanted, std::size_t wanted_count, Chars chars, std::size_t count) {
    if (count == 0) return std::nullopt;
    std::size_t next = 0;
    std::int32_t score = 0;
    bool previous_matched = false;
    char32_t previous = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char32_t c = chars(k);
        const bool matches = next < wanted_count && c == wanted(next);
        if (k == 0) {
            score += matches ? 13 : -1;
        } else {
            score += matches ? match_points(is_separator(previous), previous_matched) : -1;
        }
        if (matches) ++next;
        previous_matched = matches;
        previous = c;
    }
    if (next < wanted_count) return std::nullopt;
    return score;
}

}  // namespace

std::optional<std::int32_t> fuzzy_score(std::string_view query, std::string_view candidate) {
    if (query.empty()) return 0;
    // ASCII texts (nearly every path) are lowered byte by byte on the way, without copies.
    if (is_ascii(query) && is_ascii(candidate)) {
        return greedy_walk([&](std::size_t i) { return lower_ascii(query[i]); }, query.size(),
                           [&](std::size_t k) { return lower_ascii(candidate[k]); }, candidate.size());
    }
    const std::u32string wanted = lower_characters(query);
    const std::u32string chars = lower_characters(candidate);
    return greedy_walk([&](std::size_t i) { return wanted[i]; }, wanted.size(), [&](std::size_t k) { return chars[k]; },
                       chars.size());
}

namespace {

// The first offset from `from` whose byte lowers to `wanted` (a lowered ASCII byte), or `size`.
std::size_t find_lowered(const char* data, std::size_t size, std::size_t from, char wanted) {
    if (wanted >= 'a' && wanted <= 'z') {
        // Setting bit 5 turns 'A'..'Z' into 'a'..'z' and leaves both letters' cases equal to `wanted`.
        for (std::size_t k = from; k < size; ++k) {
            if ((data[k] | 0x20) == wanted) return k;
        }
        return size;
    }
    const void* found = std::memchr(data + from, wanted, size - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
}

// greedy_walk's score for an ASCII candidate and a lowered ASCII query, from the matched offsets
// alone: every unmatched character costs 1, each match earns its points.
std::optional<std::int32_t> ascii_score(std::string_view lowered_query, std::string_view candidate) {
    const std::size_t size = candidate.size();
    if (size == 0) return std::nullopt;
    const char* data = candidate.data();
    std::int32_t points = 0;
    std::size_t from = 0;
    std::size_t previous_match = std::string_view::npos;
    for (const char wanted : lowered_query) {
        const std::size_t k = find_lowered(data, size, from, wanted);
        if (k == size) return std::nullopt;
        // A separator is no letter, so the byte before needs no lowering for the test.
        const bool after_separator = k > 0 && is_separator(static_cast<unsigned char>(data[k - 1]));
        points += k == 0 ? 13 : match_points(after_separator, previous_match == k - 1);
        previous_match = k;
        from = k + 1;
    }
    return points - static_cast<std::int32_t>(size - lowered_query.size());
}

// The bit of the characters sets FilterIndex keeps for a lowered ASCII byte: one per letter,
// digit and separator, none for the rest.
std::uint64_t holds_bit(char c) {
    if (c >= 'a' && c <= 'z') return std::uint64_t{1} << (c - 'a');
    if (c >= '0' && c <= '9') return std::uint64_t{1} << (26 + c - '0');
    switch (c) {
        case ' ': return std::uint64_t{1} << 36;
        case '-': return std::uint64_t{1} << 37;
        case '.': return std::uint64_t{1} << 38;
        case '/': return std::uint64_t{1} << 39;
        case '_': return std::uint64_t{1} << 40;
        default: return 0;
    }
}

// Scores candidates against one query, lowered once.
class Scorer {
public:
    explicit Scorer(std::string_view query) : query_(query), ascii_(is_ascii(query)) {
        if (!ascii_) return;
        lowered_.reserve(query.size());
        for (const char c : query) {
            lowered_.push_back(static_cast<char>(lower_ascii(c)));
            holds_ |= holds_bit(lowered_.back());
        }
    }
    // The candidate's score.
    std::optional<std::int32_t> operator()(std::string_view candidate) const {
        if (query_.empty()) return 0;
        if (ascii_ && is_ascii(candidate)) return ascii_score(lowered_, candidate);
        return fuzzy_score(query_, candidate);
    }
    bool ascii() const { return ascii_; }
    std::string_view lowered() const { return lowered_; }
    // The characters a candidate must hold to match (ASCII queries only).
    std::uint64_t holds() const { return holds_; }

private:
    std::string_view query_;
    bool ascii_;
    std::string lowered_;
    std::uint64_t holds_ = 0;
};

struct Scored {
    std::int32_t score;
    std::size_t size;         // the item's bytes
    const std::string* item;  // also the list order: items lie in one array
};

// Score, then length, then list order: a total order.
bool ranks_before(const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.size != b.size) return a.size < b.size;
    return a.item < b.item;
}

// The best `limit` candidates offered one by one: a heap whose top is the worst kept, so a
// candidate that cannot enter costs one comparison and nothing is kept beyond `limit`.
class TopRanked {
public:
    explicit TopRanked(std::size_t limit) : limit_(limit) { kept_.reserve(std::min<std::size_t>(limit, 1024)); }
    void offer(std::int32_t score, const std::string& item) {
        if (limit_ == 0) return;
        const Scored candidate{score, item.size(), &item};
        if (kept_.size() < limit_) {
            kept_.push_back(candidate);
            std::push_heap(kept_.begin(), kept_.end(), ranks_before);
        } else if (ranks_before(candidate, kept_.front())) {
            std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
            kept_.back() = candidate;
            std::push_heap(kept_.begin(), kept_.end(), ranks_before);
        }
    }
    std::vector<std::reference_wrapper<const std::string>> take() {
        std::sort_heap(kept_.begin(), kept_.end(), ranks_before);
        std::vector<std::reference_wrapper<const std::string>> out;
        out.reserve(kept_.size());
        for (const Scored& scored : kept_) out.emplace_back(*scored.item);
        return out;
    }

private:
    std::size_t limit_;
    std::vector<Scored> kept_;
};

// Whether the matches of `previous` hold every match of `query`: `query` starts with it and the
// cut falls between two characters, so the lowered `previous` is a prefix of the lowered `query`.
bool extends(std::string_view query, std::string_view previous) {
    if (!query.starts_with(previous)) return false;
    if (query.size() == previous.size()) return true;
    return (static_cast<unsigned char>(query[previous.size()]) & 0xC0) != 0x80;
}

constexpr std::uint64_t kHoldsEverything = ~std::uint64_t{0};

}  // namespace

std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>& items,
                                                              std::string_view query, std::size_t limit) {
    const Scorer score(query);
    TopRanked top(limit);
    for (const std::string& item : items) {
        if (const auto points = score(item)) top.offer(*points, item);
    }
    return top.take();
}

void FilterIndex::forget() {
    built_ = false;
    has_matches_ = false;
    items_ = nullptr;
    item_count_ = 0;
    lowered_.clear();
    starts_.clear();
    holds_.clear();
    matches_.clear();
}

bool FilterIndex::indexes(const std::vector<std::string>& items) const {
    return built_ && items_ == items.data() && item_count_ == items.size();
}

void FilterIndex::build(const std::vector<std::string>& items) {
    forget();
    std::size_t total = 0;
    for (const std::string& item : items) total += item.size();
    lowered_.reserve(total);
    starts_.reserve(items.size() + 1);
    holds_.reserve(items.size());
    for (const std::string& item : items) {
        const std::size_t start = lowered_.size();
        starts_.push_back(static_cast<std::uint32_t>(start));
        lowered_.append(item);
        std::uint64_t holds = 0;
        for (std::size_t k = start; k < lowered_.size(); ++k) {
            lowered_[k] = static_cast<char>(lower_ascii(lowered_[k]));
            holds |= holds_bit(lowered_[k]);
        }
        // A text with other characters is lowered by the full rule, which may give ASCII letters.
        holds_.push_back(is_ascii(item) ? holds : kHoldsEverything);
    }
    starts_.push_back(static_cast<std::uint32_t>(lowered_.size()));
    items_ = items.data();
    item_count_ = items.size();
    built_ = true;
}

std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>& items,
                                                              std::string_view query, std::size_t limit,
                                                              FilterIndex& index) {
    if (!index.indexes(items)) {
        // The buffer's offsets and the match numbers are 32 bits wide.
        std::size_t total = 0;
        for (const std::string& item : items) total += item.size();
        if (total >= UINT32_MAX || items.size() >= UINT32_MAX) {
            index.forget();
            return filter(items, query, limit);
        }
        index.build(items);
    }
    const bool narrows = index.has_matches_ && extends(query, index.query_);
    const Scorer score(query);
    TopRanked top(limit);
    index.scratch_.clear();
    const auto consider = [&](std::uint32_t k) {
        std::optional<std::int32_t> points;
        if (query.empty()) {
            points = 0;
        } else if (!score.ascii() || index.holds_[k] == kHoldsEverything) {
            points = score(items[k]);
        } else if ((index.holds_[k] & score.holds()) == score.holds()) {
            const std::string_view lowered(index.lowered_.data() + index.starts_[k],
                                           index.starts_[k + 1] - index.starts_[k]);
            points = ascii_score(score.lowered(), lowered);
        }
        if (!points) return;
        top.offer(*points, items[k]);
        index.scratch_.push_back(k);
    };
    if (narrows) {
        for (const std::uint32_t k : index.matches_) consider(k);
    } else {
        for (std::uint32_t k = 0; k < items.size(); ++k) consider(k);
    }
    std::swap(index.matches_, index.scratch_);
    index.query_.assign(query);
    index.has_matches_ = true;
    return top.take();
}

// ---- Project files ----

std::vector<std::string> collect_files(const std::filesystem::path& root, unsigned kMaxDepth) {
    std::vector<std::string> files;
    walk(root, std::string(), 0, kMaxDepth, files);
    std::sort(files.begin(), files.end());  // std::string compares bytes as unsigned chars
    return files;
}

void walk(const std::filesystem::path& dir, const std::string& prefix, unsigned depth, unsigned kMaxDepth,
          std::vector<std::string>& out) {
    if (depth > kMaxDepth) return;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return;
        const std::filesystem::directory_entry& entry = *entries;
        const std::string name = text::from_utf8_lossy(entry.path().filename().native());
        if (name.starts_with('.')) continue;
        std::error_code status_error;
        const std::filesystem::file_status status = entry.symlink_status(status_error);
        if (status_error) continue;
        if (std::filesystem::is_directory(status)) {
            const bool skipped = std::find(std::begin(kSkippedDirectories), std::end(kSkippedDirectories), name) !=
                                 std::end(kSkippedDirectories);
            if (!skipped) walk(entry.path(), prefix + name + "/", depth + 1, kMaxDepth, out);
        } else if (std::filesystem::is_regular_file(status)) {
            out.push_back(prefix + name);
        }
    }
}

std::optional<std::string> try_read(const std::filesystem::path& root, std::string_view rel) {
    // Only a regular file inside the project is opened, and without waiting: a pipe or a device
    // named by the user (or swapped in meanwhile) is refused instead of blocking the window.
    auto text = project_paths::read_project_file(root, rel);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

}  // namespace zanfold::app::palette

namespace zanfold::app::state {

CommandEntry::CommandEntry(std::string_view action, std::string label, std::string group, std::string shortcut)
    : label(std::move(label)), group(std::move(group)), shortcut(std::move(shortcut)), action(action) {}

std::vector<std::reference_wrapper<const CommandEntry>> filter_commands(const std::vector<CommandEntry>& commands,
                                                                        std::string_view query) {
    std::vector<std::reference_wrapper<const CommandEntry>> out;
    if (query.empty()) {
        out.assign(commands.begin(), commands.end());
        return out;
    }
    struct Scored {
        std::int32_t score;
        const CommandEntry* entry;
    };
    std::vector<Scored> kept;
    for (const CommandEntry& entry : commands) {
        if (const auto score = app::palette::fuzzy_score(query, entry.group + " " + entry.label)) {
            kept.push_back({*score, &entry});
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    out.reserve(kept.size());
    for (const Scored& scored : kept) out.emplace_back(*scored.entry);
    return out;
}

}  // namespace zanfold::app::state
