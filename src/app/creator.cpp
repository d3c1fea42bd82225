/*
 * Supplies the block creator with match rows, a highlighted row, block texts and split paths. Text
 * for a file is sought in three steps: the file itself, a size notice if it was refused as too
 * large, then a sample picked by the path's ending. Nothing is remembered here between calls; the
 * filter's memory lies in the index the caller passes in.
 */
#include "app/creator.h"

#include "app/fuzzy_search.h"
#include "base/project_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace zanfold::app::state {

namespace {

constexpr std::string_view kPythonSample =
    "def review(blocks):\n"
    "    for b in blocks:\n"
    "        if b.kind == \"diff\":\n"
    "            print(f\"diff: {b.title}\")\n";
constexpr std::string_view kJsonSample =
    "{\n"
    "  \"name\": \"zanfold\",\n"
    "  \"version\": \"0.1.0\",\n"
    "  \"engine\": \"qt6\"\n"
    "}\n";
constexpr std::string_view kTypescriptSample =
    "export function review(blocks: Block[]): void {\n"
    "  for (const b of blocks) {\n"
    "    if (b.kind === \"diff\") console.log(`diff: ${b.title}`);\n"
    "  }\n"
    "}\n";
constexpr std::string_view kGoSample =
    "package canvas\n"
    "\n"
    "func Review(blocks []Block) {\n"
    "    for _, b := range blocks {\n"
    "        if b.Kind == \"diff\" {\n"
    "            fmt.Println(\"diff:\", b.Title)\n"
    "        }\n"
    "    }\n"
    "}\n";
constexpr std::string_view kJavascriptSample =
    "export function review(blocks) {\n"
    "  for (const b of blocks) {\n"
    "    if (b.kind === \"diff\") console.log(`diff: ${b.title}`);\n"
    "  }\n"
    "}\n";
constexpr std::string_view kDefaultSample =
    "fn main() {\n"
    "    let canvas = Canvas::new();\n"
    "    for block in canvas.blocks() {\n"
    "        println!(\"{} @ {:?}\", block.title(), block.rect());\n"
    "    }\n"
    "}\n";

// The sample of each ending, tested in this order; a path with none of them gets kDefaultSample.
struct Sample {
    std::string_view ending;
    std::string_view text;
};
// No ending here is the tail of another, so at most one entry fits a path: "view.tsx" does not end
// in ".ts".
constexpr Sample kSamples[] = {
    {".py", kPythonSample},      {".json", kJsonSample}, {".ts", kTypescriptSample},
    {".tsx", kTypescriptSample}, {".go", kGoSample},     {".js", kJavascriptSample},
};

// Changes only the bytes A to Z, whatever the locale, so bytes of multi-byte characters pass
// through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// The rows refer to strings inside `files`, so they hold only while that list lives unchanged.
std::vector<std::reference_wrapper<const std::string>> creator_rows(CreatorMode mode, std::string_view typed,
                                                                    const std::vector<std::string>& files,
                                                                    app::palette::FilterIndex& index) {
    // Without the test for an empty text the filter would score every file 0 and return the
    // shortest names.
    if (mode != CreatorMode::File || typed.empty()) return {};
    return app::palette::filter(files, typed, kCreatorRowLimit, index);
}

std::optional<std::size_t> highlighted_row(std::size_t selected, std::size_t row_count) {
    if (row_count == 0) return std::nullopt;
    // With 3 rows, a selection of 5 gives row 2. The zero case has to leave first, since
    // `row_count - 1` would wrap around.
    return std::min(selected, row_count - 1);
}

std::string too_large_notice(std::uintmax_t size_bytes) {
    // The division rounds down: 3000000 bytes show as 2929 KB.
    return fmt::format("// file too large ({} KB)", size_bytes / 1024);
}

std::string creator_file_text(const std::filesystem::path& root, std::string_view name) {
    // The test is on the optional, not its content, so a text that was read but is empty is
    // returned as it is.
    if (auto text = app::palette::try_read(root, name)) return std::move(*text);
    // A file refused for its size only is found inside the project as a regular file.
    const auto resolved = project_paths::resolve_in_project(root, name);
    if (!resolved && resolved.error().kind == project_paths::Refusal::TooLarge) {
        std::error_code error;
        // The file may vanish between the check and this call. This overload reports that in
        // `error` instead of throwing, and the sample is used.
        const auto size = std::filesystem::file_size(root / std::filesystem::path(std::string(name)), error);
        if (!error) return too_large_notice(size);
    }
    return synthetic_source_for(name);
}

std::string synthetic_source_for(std::string_view path) {
    const std::string lowered = ascii_lower(path);
    for (const Sample& sample : kSamples) {
        if (lowered.ends_with(sample.ending)) return std::string(sample.text);
    }
    return std::string(kDefaultSample);
}

std::pair<std::string, std::string> split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(path)};
    // The slash stays with the directory, so both parts joined give the path again:
    // "src/app/a.cpp" splits into "src/app/" and "a.cpp", and "src/" into "src/" and an empty
    // name.
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

}  // namespace zanfold::app::state
