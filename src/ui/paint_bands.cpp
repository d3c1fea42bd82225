#include "ui/paint_bands.h"

#include "base/thread_handoff.h"

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <unordered_map>

#include <sched.h>

namespace zanfold::ui {

namespace {

thread_local bool band_thread = false;
// Set while the calling thread takes pieces of a run beside the pool's threads.
thread_local bool caller_in_run = false;

// The fonts a band thread draws with, kept across paints: a frame uses a few.
constexpr std::size_t kKeptFonts = 32;
// The faces of its own a band thread makes (a family in a style each), and the size it makes
// them in; other sizes are copies of them.
constexpr std::size_t kOwnFaces = 16;
constexpr int kOwnFaceSize = 16;
// The fonts `prepare_font` keeps what it noted of; beyond it the half used longest ago goes (one
// font a size of a face: a zoom makes new sizes).
constexpr std::size_t kPreparedFonts = 4096;

// A band shorter than this costs more in the tree walk and the clips it repeats than it saves.
constexpr int kMinBandRows = 96;
// The most band threads: beyond about four, painting waits on memory more than on the threads, and
// every thread keeps fonts and heap of its own. The caller may paint one band more.
constexpr int kMaxBandThreads = 4;
constexpr int kMaxBands = kMaxBandThreads + 1;

// The processors this process may run on (its affinity, which `taskset` narrows), else the
// machine's hardware threads.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

struct PaintPool::FontIdentity {
    QString family, style;
    int weight = 0;
    QFont::Style slant = QFont::StyleNormal;
    qreal size = 0, ascent = 0, descent = 0, leading = 0, average = 0, widest = 0, x_height = 0, units = 0;
    QByteArray head;  // the font file's header table, with its checksum and dates

    // What a font holds unchanged from its making and gives without touching its face or its
    // shared lists (its family comes from a list Qt detaches on reading): its style name, weight,
    // slant and size, read on any thread.
    static FontIdentity held(const QRawFont& f) { return {{}, f.styleName(), f.weight(), f.style(), f.pixelSize()}; }
    // Everything, read through the font's face: on the thread that owns it only.
    static FontIdentity measured(const QRawFont& f) {
        FontIdentity out = held(f);
        out.family = f.familyName();
        out.ascent = f.ascent();
        out.descent = f.descent();
        out.leading = f.leading();
        out.average = f.averageCharWidth();
        out.widest = f.maxCharWidth();
        out.x_height = f.xHeight();
        out.units = f.unitsPerEm();
        out.head = f.fontTable("head");
        return out;
    }
    bool same_held(const FontIdentity& o) const {
        return style == o.style && weight == o.weight && slant == o.slant && size == o.size;
    }
    bool same_metrics(const FontIdentity& o) const {
        return family == o.family && same_held(o) && ascent == o.ascent && descent == o.descent &&
               leading == o.leading && average == o.average && widest == o.widest && x_height == o.x_height &&
               units == o.units && head == o.head;
    }
};

namespace {

// What `prepare_font` noted, by the font's hash (its engine's): an entry counts for a font only
// while its names and size are the font's, and `prepare_font` writes over one that another font
// left, so that a later font over the same address is not taken for an earlier one.
struct PreparedFonts {
    struct Entry {
        PaintPool::FontIdentity identity;
        std::uint64_t used = 0;
    };
    std::mutex mutex;
    std::unordered_map<std::size_t, Entry> fonts;
    std::uint64_t uses = 0;
    std::atomic<std::uint64_t> unprepared{0};
};

PreparedFonts& prepared_fonts() {
    static PreparedFonts prepared;
    return prepared;
}

}  // namespace

namespace {

// A font of the family, style, weight and slant of `wanted`, made on the calling thread in the
// size the band threads make their faces in; invalid when the names lead to another face.
QRawFont font_by_names(const PaintPool::FontIdentity& wanted) {
    QFont request(wanted.family);
    request.setStyleName(wanted.style);
    request.setWeight(QFont::Weight(wanted.weight));
    request.setStyle(wanted.slant);
    request.setPixelSize(kOwnFaceSize);
    QRawFont made = QRawFont::fromFont(request);
    if (!made.isValid() || made.familyName() != wanted.family || made.styleName() != wanted.style) return {};
    return made;
}

// `face` at the size of `wanted` when it draws as the font `wanted` was read from; invalid otherwise.
QRawFont sized_as(QRawFont face, const PaintPool::FontIdentity& wanted) {
    if (!face.isValid()) return {};
    face.setPixelSize(wanted.size);
    if (!face.isValid() || !PaintPool::FontIdentity::measured(face).same_metrics(wanted)) return {};
    return face;
}

}  // namespace

void PaintPool::prepare_font(const QRawFont& font) {
    if (!font.isValid()) return;
    const std::size_t key = qHash(font);
    // The family too, on the font's own thread: an entry left by a font gone from the same address
    // is written over before a band thread can take it for this one.
    FontIdentity names = FontIdentity::held(font);
    names.family = font.familyName();
    PreparedFonts& prepared = prepared_fonts();
    {
        std::lock_guard lock(prepared.mutex);
        const auto found = prepared.fonts.find(key);
        if (found != prepared.fonts.end() && found->second.identity.same_held(names) &&
            found->second.identity.family == names.family) {
            found->second.used = ++prepared.uses;
            return;
        }
    }
    // Read outside the lock: it goes through the font's face, on the font's own thread.
    FontIdentity identity = FontIdentity::measured(font);
    std::lock_guard lock(prepared.mutex);
    if (prepared.fonts.size() >= kPreparedFonts) {
        std::vector<std::uint64_t> uses;
        uses.reserve(prepared.fonts.size());
        for (const auto& [k, entry] : prepared.fonts) uses.push_back(entry.used);
        std::nth_element(uses.begin(), uses.begin() + std::ptrdiff_t(uses.size() / 2), uses.end());
        const std::uint64_t median = uses[uses.size() / 2];
        std::erase_if(prepared.fonts, [&](const auto& item) { return item.second.used < median; });
    }
    prepared.fonts[key] = {std::move(identity), ++prepared.uses};
}

std::uint64_t PaintPool::unprepared_fonts() { return prepared_fonts().unprepared.load(std::memory_order_relaxed); }

struct PaintPool::Worker {
    struct Kept {
        // The original goes on the UI thread (its face is that thread's); `own`, over a face of
        // this thread's, on this one. No `own`: the original is drawn, under `text_mutex`.
        QRawFont original, own;
        std::uint64_t used = 0;
        void release_own_face() { own = QRawFont(); }
    };
    // A face of this thread's own, made once for a family and style from a font of the UI thread's.
    // Fonts over one face share its glyph loading under one lock: four threads drawing the glyphs
    // of a new size over the UI thread's face take turns at it, many times slower than one thread.
    struct Face {
        QString family, style;
        int weight = 0;
        QFont::Style slant = QFont::StyleNormal;
        QRawFont font;  // invalid when the family and style led to another face here
    };
    std::unique_ptr<QThread> thread;
    std::vector<Kept> fonts;
    std::vector<Kept> dropped;  // let go of on the UI thread, at the next paint
    std::vector<Face> faces;
    std::uint64_t uses = 0;

    // Lets go of what is over this thread's faces; called on the thread itself (a face goes on
    // the thread it was made on).
    void release_own_faces() {
        for (Kept& kept : fonts) kept.release_own_face();
        faces.clear();
    }
};

namespace {
thread_local PaintPool::Worker* band_worker = nullptr;
}  // namespace

std::mutex& PaintPool::text_mutex() {
    static std::mutex mutex;
    return mutex;
}

const QRawFont* PaintPool::band_font(const QRawFont& font) {
    Worker& worker = *band_worker;
    ++worker.uses;
    for (Worker::Kept& kept : worker.fonts) {
        if (kept.original == font) {
            kept.used = worker.uses;
            return kept.own.isValid() ? &kept.own : nullptr;
        }
    }
    QRawFont own = own_face_copy(worker, font);
    if (worker.fonts.size() >= kKeptFonts) {
        const auto oldest =
            std::min_element(worker.fonts.begin(), worker.fonts.end(),
                             [](const Worker::Kept& a, const Worker::Kept& b) { return a.used < b.used; });
        oldest->release_own_face();
        worker.dropped.push_back(std::move(*oldest));
        worker.fonts.erase(oldest);
    }
    worker.fonts.push_back({font, std::move(own), worker.uses});
    return worker.fonts.back().own.isValid() ? &worker.fonts.back().own : nullptr;
}

QRawFont PaintPool::own_face_copy(Worker& worker, const QRawFont& font) {
    // What the font is, as its own thread noted it: nothing of it is read here but what it holds
    // unchanged, since the UI thread may be drawing with its face now.
    FontIdentity wanted = FontIdentity::held(font);
    {
        PreparedFonts& prepared = prepared_fonts();
        std::lock_guard lock(prepared.mutex);
        const auto found = prepared.fonts.find(qHash(font));
        if (found == prepared.fonts.end() || !found->second.identity.same_held(wanted)) {
            prepared.unprepared.fetch_add(1, std::memory_order_relaxed);
            return {};
        }
        found->second.used = ++prepared.uses;
        wanted = found->second.identity;
    }
    if (wanted.family.isEmpty() || !(wanted.size > 0)) return {};
    auto face = std::find_if(worker.faces.begin(), worker.faces.end(), [&](const Worker::Face& f) {
        return f.family == wanted.family && f.style == wanted.style && f.weight == wanted.weight &&
               f.slant == wanted.slant;
    });
    if (face == worker.faces.end()) {
        if (worker.faces.size() >= kOwnFaces) return {};
        worker.faces.push_back({wanted.family, wanted.style, wanted.weight, wanted.slant, font_by_names(wanted)});
        face = worker.faces.end() - 1;
    }
    // Another face under the same names (a synthesised bold, another file or version, a face Qt
    // set up for a fallback in a way no name asks for) would draw other glyphs: only a copy of the
    // same file that measures as the original does is drawn with.
    return sized_as(face->font, wanted);
}

PaintPool::PaintPool(int threads) {
    const int processors = usable_processors();
    threads_ = std::clamp(threads > 0 ? threads : processors - 1, 1, kMaxBandThreads);
    caller_paints_ = threads_ > 1 && processors > threads_;
}

PaintPool::~PaintPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker->thread->wait();
        handoff_acquire(worker.get());
    }
}

bool PaintPool::on_band_thread() { return band_thread; }

bool PaintPool::beside_band_threads() { return caller_in_run; }

void PaintPool::start() {
    for (int i = 0; i < threads_; ++i) {
        auto worker = std::make_unique<Worker>();
        Worker* self = worker.get();
        worker->thread.reset(QThread::create([this, self] {
            band_worker = self;
            serve();
        }));
        worker->thread->setObjectName("zanfold-paint");
        worker->thread->start();
        workers_.push_back(std::move(worker));
    }
}

void PaintPool::serve() {
    band_thread = true;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Asleep until a run is handed over: a thread that waited awake for the next frame would
        // keep a processor busy the whole time the view moves.
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) {
            lock.unlock();
            if (band_worker) {
                band_worker->release_own_faces();
                // The pool's destructor reads and frees what this thread wrote once Qt's wait ends.
                handoff_release(band_worker);
            }
            return;
        }
        seen = generation_;
        while (run_next_piece(lock)) {}
    }
}

bool PaintPool::run_next_piece(std::unique_lock<std::mutex>& lock) {
    if (next_ >= count_) return false;
    const int piece = next_++;
    const std::function<void(int)>& work = *work_;
    lock.unlock();
    // A band that fails leaves its rows as far as it got; the paint goes on.
    try {
        work(piece);
    } catch (...) {}
    lock.lock();
    if (--running_ == 0) done_.notify_all();
    return true;
}

void PaintPool::run(int count, const std::function<void(int)>& work, const std::function<void()>& meanwhile,
                    bool caller_too) {
    if (count <= 0) {
        if (meanwhile) meanwhile();
        return;
    }
    std::unique_lock lock(mutex_);
    if (workers_.empty()) start();
    for (auto& worker : workers_) worker->dropped.clear();
    work_ = &work;
    count_ = count;
    next_ = 0;
    running_ = count;
    ++generation_;
    // As many threads wake as there are pieces for them; the others sleep on.
    const int for_threads = caller_too ? count - 1 : count;
    if (for_threads >= threads_) wake_.notify_all();
    else
        for (int i = 0; i < for_threads; ++i) wake_.notify_one();
    if (caller_too) {
        // A piece first: the threads start on theirs at once, and the caller's, taken after its
        // own work, would end the run last.
        caller_in_run = true;
        run_next_piece(lock);
        caller_in_run = false;
    }
    lock.unlock();
    if (meanwhile) meanwhile();
    lock.lock();
    if (caller_too) {
        caller_in_run = true;
        while (run_next_piece(lock)) {}
        caller_in_run = false;
    }
    done_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
    count_ = 0;
}

namespace {
// How much a frame's figures move the recent ones: enough to follow a view that starts to show
// more within a few frames, not so much that one odd frame decides.
constexpr double kFollow = 0.5;
double followed(double recent, double now) { return recent < 0 ? now : recent + (now - recent) * kFollow; }
}  // namespace

bool BandChoice::wants_bands() const {
    if (alone_ns_ < double(kLeastAloneNs)) return false;
    if (banded_ns_ < 0) return true;
    const bool pays = banded_ns_ <= kMostShare * alone_ns_;
    // Quick frames in bands may be quick alone by now: they try sooner.
    const int try_after = pays && banded_ns_ < double(kLeastAloneNs) ? kTryOtherAfter / 4 : kTryOtherAfter;
    if (same_way_ >= try_after && pays == last_in_bands_) return !pays;
    return pays;
}

void BandChoice::painted(bool in_bands, std::int64_t wall_ns) {
    double& recent = in_bands ? banded_ns_ : alone_ns_;
    recent = followed(recent, double(wall_ns));
    same_way_ = in_bands == last_in_bands_ ? same_way_ + 1 : 1;
    last_in_bands_ = in_bands;
}

std::vector<Band> paint_bands(int height, int wanted, int step) {
    step = std::max(1, step);
    const int count = std::clamp(std::min(wanted, height / kMinBandRows), 1, kMaxBands);
    std::vector<Band> bands;
    int top = 0;
    for (int i = 0; i < count; ++i) {
        int bottom = i + 1 == count ? height : int(std::lround(double(height) * (i + 1) / count));
        if (i + 1 < count) bottom -= bottom % step;
        if (bottom <= top) continue;
        bands.push_back({top, bottom});
        top = bottom;
    }
    return bands;
}

QImage* band_target(const QPainter& painter) {
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->isNull() || !image->isDetached() || image->depth() != 32) return nullptr;
    if (painter.hasClipping() || painter.opacity() < 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    const qreal ratio = image->devicePixelRatio();
    if (ratio < 1 || std::floor(ratio) != ratio) return nullptr;
    if (painter.worldTransform().type() > QTransform::TxScale) return nullptr;
    return image;
}

QImage band_view(QImage& image) {
    QImage out(image.bits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QRectF band_rect(Band band, int width, int ratio) {
    const double step = std::max(1, ratio);
    return QRectF(0, band.top / step, width / step, (band.bottom - band.top) / step);
}

}  // namespace zanfold::ui
