/*
 * Keeps per-block rows of shaped text and decides when they can be reused, rescaled or must be
 * made again. A frame first brings an entry to its content and shape key with refresh_entry, after
 * which shape_rows fills the rows in the window and shape_rows_ahead queues others as frame work.
 * Highlighting runs in the background and comes back to the UI thread, where new runs make the
 * rows stale. Work that finishes later holds the cache weakly and looks its block up again by id,
 * checking key or content before it stores anything.
 */
#include "views/render_cache.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "base/perf.h"
#include "fonts.h"
#include "rt/runtime.h"
#include "ui/window.h"

namespace zanfold::views {

namespace {

// Revisions are numbered for the whole process (UI thread only), so that one number never names
// two states of the rows, not even of two entries that held one block id in turn.
std::uint64_t next_revision() {
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

namespace render_cache {
RenderCache new_render_cache() { return std::make_shared<BlockMap<CodeRenderCache>>(); }
}  // namespace render_cache

std::uint64_t shape_key(std::uint64_t content_fp, std::uint64_t font_fp, float font_size) {
    const std::uint64_t size_bits = std::bit_cast<std::uint32_t>(font_size);
    // The float's bits are hashed, not its value, and multiplying by an odd number is one-to-one
    // modulo 2^64, so under equal fingerprints two sizes with different bits never get the same
    // key.
    return content_fp ^ font_fp ^ (size_bits * 0x9E3779B97F4A7C15ull);
}

std::uint64_t remembered_fingerprint(CodeRenderCache& entry, const SharedText& text, std::uint64_t inputs,
                                     const std::function<std::uint64_t()>& compute) {
    // Zero stands for "nothing computed yet", so a compute that returns 0 is run again at every
    // call.
    if (!entry.fp_text.shares_with(text) || entry.fp_inputs != inputs || entry.fp_value == 0) {
        entry.fp_value = compute();
        entry.fp_text = text;
        entry.fp_inputs = inputs;
    }
    return entry.fp_value;
}

void refresh_entry(CodeRenderCache& entry, std::uint64_t content_fp, std::uint64_t key,
                   const std::function<void(CodeRenderCache&)>& rebuild) {
    // New content drops every shaping, kept ones included, since their rows belong to the old
    // lines. Setting the key to 0 makes the next step run for any nonzero key and keeps it from
    // storing the emptied rows.
    if (content_fp != entry.content_fp) {
        rebuild(entry);
        entry.shaped = {};
        entry.content_fp = content_fp;
        entry.shape_key = 0;
        entry.kept.clear();
        entry.revision = next_revision();
    }
    if (key != entry.shape_key) {
        // The active shaping is set aside before the lookup and goes to the front of the kept list
        // afterwards. With A active and B, C kept, asking for B leaves B active and A, C kept;
        // asking for D leaves D empty and A, B, C kept, cut from the back to kKeptShapings.
        KeptShaping current{entry.shape_key, std::move(entry.shaped)};
        const auto found = std::find_if(entry.kept.begin(), entry.kept.end(),
                                        [&](const KeptShaping& kept) { return kept.shape_key == key; });
        if (found != entry.kept.end()) {
            entry.shaped = std::move(found->shaped);
            entry.kept.erase(found);
        } else {
            entry.shaped = {};
        }
        // A fresh entry's key 0 shaped nothing worth keeping.
        if (current.shape_key != 0) entry.kept.insert(entry.kept.begin(), std::move(current));
        if (entry.kept.size() > kKeptShapings) entry.kept.resize(kKeptShapings);
        entry.shape_key = key;
        entry.revision = next_revision();
    }
}

std::shared_ptr<const ShapedRow> resized_kept_row(const CodeRenderCache& entry, std::size_t row, const RowFont& font) {
    for (const KeptShaping& kept : entry.kept) {
        // The most recently left shaping is tried first, and the first one where the row is
        // current decides, even if it holds null there.
        if (!kept.shaped.current(row)) continue;
        if (const std::shared_ptr<const ShapedRow> earlier = kept.shaped[row]) return ShapedRow::resized(earlier, font);
        return nullptr;
    }
    return nullptr;
}

bool rows_settled(const CodeRenderCache& entry, RowSpan rows) {
    // Any range inside the settled one passes while the stamp is unchanged: after settling 10 to
    // 50, a request for 20 to 40 is done, but 20 to 51 is not.
    return entry.settled_stamp == entry.shaped.stamp() && entry.settled_rows.first <= rows.first &&
           rows.last <= entry.settled_rows.last;
}

std::size_t shape_rows(CodeRenderCache& entry, std::optional<RowSpan> window,
                       const std::function<std::shared_ptr<const ShapedRow>(std::size_t row)>& shape_row) {
    if (!window || entry.row_count() == 0) return 0;
    // The zero-row case has returned already, as 0 - 1 would wrap. A window of 5 to 20 over 12
    // rows becomes 5 to 11.
    const std::size_t last = std::min(window->last, entry.row_count() - 1);
    const RowSpan rows{window->first, last};
    if (rows_settled(entry, rows)) return 0;
    std::vector<std::size_t> pending;
    for (std::size_t row = window->first; row <= last; ++row)
        if (!entry.shaped.current(row)) pending.push_back(row);
    if (!pending.empty()) {
        perf::Timed timed(perf::SHAPE);
        // An empty line is stored as null without calling shape_row, yet it still counts in the
        // returned number.
        for (std::size_t row : pending) entry.shaped.put(row, (*entry.lines)[row].empty() ? nullptr : shape_row(row));
        entry.shaped.trim(rows, kShapedRowsMargin, kMaxShapedRows);
    }
    // The stamp is read after the puts and the trim, so that this call's own changes don't undo
    // the settled mark.
    entry.settled_stamp = entry.shaped.stamp();
    entry.settled_rows = rows;
    return pending.size();
}

namespace {

// The font rows are shaped ahead in on the calling thread, kept for the thread's life (so it goes
// on the thread that made it) and made again when the monospace family changes.
const RowFont& ahead_font() {
    thread_local std::unique_ptr<RowFont> font;
    thread_local std::string family;
    std::string current = fonts::mono_family();
    if (!font || family != current) {
        font = std::make_unique<RowFont>(mono_style(kAheadFontSize, 0, Rgba{}));
        family = std::move(current);
    }
    return *font;
}

// One row's work: the text is moved out when the cells are made, and null cells mean there is no
// result to adopt.
struct AheadRow {
    std::size_t row = 0;
    std::string text;
    std::vector<ColorRun> runs;
    std::shared_ptr<const RowCells> cells;
};

}  // namespace

void shape_rows_ahead(ui::Window& window, const RenderCache& cache, std::uint64_t block_id, CodeRenderCache& entry,
                      std::optional<RowSpan> rows, float font_size,
                      const std::function<std::vector<ColorRun>(std::size_t row)>& runs_of) {
    if (!rows || entry.row_count() == 0) return;
    const std::size_t last = std::min(rows->last, entry.row_count() - 1);
    if (rows_settled(entry, {rows->first, last})) return;
    auto jobs = std::make_shared<std::vector<AheadRow>>();
    for (std::size_t row = rows->first; row <= last; ++row) {
        if (entry.shaped.current(row) || (*entry.lines)[row].empty()) continue;
        const bool kept = std::any_of(entry.kept.begin(), entry.kept.end(),
                                      [&](const KeptShaping& k) { return k.shaped.current(row); });
        // A row current in a kept shaping is left out, because resized_kept_row can derive it from
        // there.
        if (kept) continue;
        // Text and runs are copied into the job, so the work doesn't depend on the entry staying
        // unchanged.
        jobs->push_back({row, std::string((*entry.lines)[row]), runs_of(row), nullptr});
    }
    if (jobs->empty()) return;
    window.add_frame_work(
        int(jobs->size()),
        [jobs](int index) {
            // Each index touches only its own element, so calls for different rows share no job
            // data. Cells are made at kAheadFontSize and fitted to the real size when adopted.
            AheadRow& job = (*jobs)[std::size_t(index)];
            perf::Timed timed(perf::SHAPE);
            job.cells = ShapedRow::shape_cells(std::move(job.text), job.runs, ahead_font());
        },
        [weak = std::weak_ptr<BlockMap<CodeRenderCache>>(cache), block_id, key = entry.shape_key, jobs, font_size] {
            const RenderCache held = weak.lock();
            if (!held) return;
            auto borrowed = held->borrow();
            CodeRenderCache* found = borrowed.find(block_id);
            // A changed key means that the content, font or size moved on, and these cells would
            // be wrong for the entry.
            if (!found || found->shape_key != key) return;
            std::optional<RowFont> font;
            for (const AheadRow& job : *jobs) {
                // Rows that became current in the meantime are not overwritten.
                if (!job.cells || found->shaped.current(job.row)) continue;
                if (!font) font.emplace(mono_style(font_size, 0, Rgba{}));
                if (auto row = ShapedRow::from_cells(*job.cells, *font)) found->shaped.put(job.row, std::move(row));
            }
        });
}

// ---- Highlighting off the UI thread ------------------------------------------------------------

namespace {

// Numbers the jobs of the process (UI thread only), so that a result names the job it ends.
std::uint64_t next_job_id() {
    static std::uint64_t last = 0;
    return ++last;
}

// The runs of a request, timed into `perf::HL` (the frame after they finished reports them).
std::vector<highlight::HighlightRun> make_runs(const HighlightRequest& request) {
    perf::Timed timed(perf::HL);
    return highlight::highlight(request.text.view(), request.language, request.theme);
}

// Stores runs made for `content_fp` when the entry still holds that content and has none yet;
// the rows shaped plain are shaped again, in colour, when they are next in the row window.
bool store_runs(CodeRenderCache& entry, std::uint64_t content_fp, std::vector<highlight::HighlightRun> runs) {
    // The result tells finish_job whether anything changed, and so whether to notify.
    if (content_fp != entry.content_fp || entry.runs_ready()) return false;
    entry.runs = std::move(runs);
    entry.runs_fp = content_fp;
    entry.shaped.mark_stale();
    // Shapings kept for other keys were made without these runs and would bring back plain rows.
    entry.kept.clear();
    entry.revision = next_revision();
    return true;
}

// Declared early because finish_job and start_job call each other.
void start_job(const RenderCache& cache, std::uint64_t block_id, CodeRenderCache& entry, HighlightRequest request);

// Back on the UI thread: stores the runs, ends the block's job and starts the waiting request
// when it is still current.
void finish_job(const std::weak_ptr<BlockMap<CodeRenderCache>>& weak_cache, std::uint64_t block_id, std::uint64_t job,
                const HighlightRequest& request, std::vector<highlight::HighlightRun> runs) {
    const RenderCache cache = weak_cache.lock();
    if (!cache) return;
    bool stored = false;
    {
        // The inner scope ends the borrow before arrived is called, so the callback may use the
        // cache itself.
        auto borrowed = cache->borrow();
        CodeRenderCache* entry = borrowed.find(block_id);
        if (entry == nullptr) return;  // the block is gone
        // Only the job on record clears the slot.
        if (entry->job_in_flight == job) entry->job_in_flight = 0;
        stored = store_runs(*entry, request.content_fp, std::move(runs));
        if (entry->job_in_flight == 0 && entry->job_waiting) {
            // The waiting request is taken out before it is checked, so an outdated one is
            // dropped. If A runs while B and then C are requested, C has replaced B; A's runs are
            // refused for differing content, and C starts.
            HighlightRequest next = std::move(*entry->job_waiting);
            entry->job_waiting.reset();
            if (next.content_fp == entry->content_fp && !entry->runs_ready())
                start_job(cache, block_id, *entry, std::move(next));
        }
    }
    if (stored && request.arrived) request.arrived();
}

void start_job(const RenderCache& cache, std::uint64_t block_id, CodeRenderCache& entry, HighlightRequest request) {
    const std::uint64_t job = next_job_id();
    entry.job_in_flight = job;
    // A weak reference keeps a running job from prolonging the cache's life.
    std::weak_ptr<BlockMap<CodeRenderCache>> weak_cache = cache;
    rt::RUNTIME->spawn_background(
        [weak_cache = std::move(weak_cache), block_id, job, request = std::move(request)]() mutable {
            std::vector<highlight::HighlightRun> runs = make_runs(request);
            rt::post_to_ui([weak_cache = std::move(weak_cache), block_id, job, request = std::move(request),
                            runs = std::move(runs)]() mutable {
                finish_job(weak_cache, block_id, job, request, std::move(runs));
            });
        });
}

}  // namespace

void request_runs(const RenderCache& cache, std::uint64_t block_id, CodeRenderCache& entry, HighlightRequest request) {
    // Without a UI executor there is nowhere to post a result, so the runs are made and stored
    // before returning, and arrived is not called.
    if (!rt::ui_executor().valid()) {
        store_runs(entry, request.content_fp, make_runs(request));
        return;
    }
    if (entry.job_in_flight != 0) {
        // At most one request waits per block; a newer one replaces it.
        entry.job_waiting = std::move(request);
        return;
    }
    start_job(cache, block_id, entry, std::move(request));
}

}  // namespace zanfold::views
