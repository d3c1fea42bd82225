#include "fuzzy_search.h"

#include "base/project_paths.h"
#include "base/text.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <system_error>

namespace zanfold::palette {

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

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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

std::vector<std::reference_wrapper<const std::string>> filter(const std::vector<std::string>& items,
                                                              std::string_view query, std::size_t limit) {
    struct Scored {
        std::int32_t score;
        const std::string* item;  // also the list order: items lie in one array
    };
    std::vector<Scored> kept;
    for (const std::string& item : items) {
        if (const auto score = fuzzy_score(query, item)) kept.push_back({*score, &item});
    }
    // Score, then length, then list order: a total order, so only the first `limit` need sorting.
    const auto before = [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.item->size() != b.item->size()) return a.item->size() < b.item->size();
        return a.item < b.item;
    };
    const std::size_t count = std::min(limit, kept.size());
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(), before);
    std::vector<std::reference_wrapper<const std::string>> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) out.emplace_back(*kept[k].item);
    return out;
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

}  // namespace zanfold::palette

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
        if (const auto score = palette::fuzzy_score(query, entry.group + " " + entry.label)) {
            kept.push_back({*score, &entry});
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    out.reserve(kept.size());
    for (const Scored& scored : kept) out.emplace_back(*scored.entry);
    return out;
}

}  // namespace zanfold::app::state
