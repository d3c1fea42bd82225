#include "views/render_cache.h"

#include <algorithm>
#include <bit>

#include "base/perf.h"

namespace zanfold::blocks {

std::size_t CodeRenderCache::shaped_count() const {
    return std::size_t(std::count(shaped_rows.begin(), shaped_rows.end(), true));
}

namespace render_cache {
RenderCache new_render_cache() { return std::make_shared<BlockMap<CodeRenderCache>>(); }
}  // namespace render_cache

std::uint64_t shape_key(std::uint64_t content_fp, std::uint64_t font_fp, float font_size) {
    const std::uint64_t size_bits = std::bit_cast<std::uint32_t>(font_size);
    return content_fp ^ font_fp ^ (size_bits * 0x9E3779B97F4A7C15ull);
}

void refresh_entry(CodeRenderCache& entry, std::uint64_t content_fp, std::uint64_t key,
                   const std::function<void(CodeRenderCache&)>& rebuild) {
    if (content_fp != entry.content_fp) {
        rebuild(entry);
        entry.shaped.assign(entry.row_count(), nullptr);
        entry.shaped_rows.assign(entry.row_count(), false);
        entry.content_fp = content_fp;
        entry.shape_key = 0;
        entry.kept.clear();
    }
    if (key != entry.shape_key) {
        KeptShaping current{entry.shape_key, std::move(entry.shaped), std::move(entry.shaped_rows)};
        const auto found = std::find_if(entry.kept.begin(), entry.kept.end(),
                                        [&](const KeptShaping& kept) { return kept.shape_key == key; });
        if (found != entry.kept.end()) {
            entry.shaped = std::move(found->shaped);
            entry.shaped_rows = std::move(found->shaped_rows);
            entry.kept.erase(found);
        } else {
            entry.shaped.assign(entry.row_count(), nullptr);
            entry.shaped_rows.assign(entry.row_count(), false);
        }
        // A fresh entry's key 0 shaped nothing worth keeping.
        if (current.shape_key != 0) entry.kept.insert(entry.kept.begin(), std::move(current));
        if (entry.kept.size() > kKeptShapings) entry.kept.resize(kKeptShapings);
        entry.shape_key = key;
    }
}

std::size_t shape_rows(CodeRenderCache& entry, std::optional<RowSpan> window,
                       const std::function<std::shared_ptr<const ShapedRow>(std::size_t row)>& shape_row) {
    if (!window || entry.row_count() == 0) return 0;
    std::vector<std::size_t> pending;
    const std::size_t last = std::min(window->last, entry.row_count() - 1);
    for (std::size_t row = window->first; row <= last; ++row)
        if (!entry.shaped_rows[row]) pending.push_back(row);
    if (pending.empty()) return 0;
    perf::Timed timed(perf::SHAPE);
    for (std::size_t row : pending) {
        entry.shaped_rows[row] = true;
        entry.shaped[row] = (*entry.lines)[row].empty() ? nullptr : shape_row(row);
    }
    return pending.size();
}

}  // namespace zanfold::blocks
