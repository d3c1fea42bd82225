#include "ui/paint_bands.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

namespace zanfold::ui {

namespace {

thread_local bool band_thread = false;

// The fonts a band thread draws with, kept across paints: a frame uses a few.
constexpr std::size_t kKeptFonts = 32;

// A band shorter than this costs more in the tree walk and the clips it repeats than it saves.
constexpr int kMinBandRows = 96;
// The most band threads: beyond about four, painting waits on memory more than on the threads, and
// every thread keeps fonts and heap of its own.
constexpr int kMaxBandThreads = 4;

}  // namespace

struct PaintPool::Worker {
    struct Kept {
        QRawFont original, own;
        std::uint64_t used = 0;
    };
    std::unique_ptr<QThread> thread;
    std::vector<Kept> fonts;
    std::vector<Kept> dropped;  // let go of on the UI thread, at the next paint
    std::uint64_t uses = 0;
};

namespace {
thread_local PaintPool::Worker* band_worker = nullptr;
}  // namespace

std::mutex& PaintPool::text_mutex() {
    static std::mutex mutex;
    return mutex;
}

const QRawFont& PaintPool::band_font(const QRawFont& font) {
    Worker& worker = *band_worker;
    ++worker.uses;
    for (Worker::Kept& kept : worker.fonts) {
        if (kept.original == font) {
            kept.used = worker.uses;
            return kept.own;
        }
    }
    QRawFont own = font;
    {
        // A new size makes a new font of the same face; the round trip lands on a font equal to
        // the original but for its glyph cache.
        std::lock_guard lock(text_mutex());
        const qreal size = font.pixelSize();
        own.setPixelSize(size + 1);
        own.setPixelSize(size);
    }
    if (worker.fonts.size() >= kKeptFonts) {
        const auto oldest =
            std::min_element(worker.fonts.begin(), worker.fonts.end(),
                             [](const Worker::Kept& a, const Worker::Kept& b) { return a.used < b.used; });
        worker.dropped.push_back(std::move(*oldest));
        worker.fonts.erase(oldest);
    }
    worker.fonts.push_back({font, std::move(own), worker.uses});
    return worker.fonts.back().own;
}

PaintPool::PaintPool(int threads) {
    const int hardware = int(std::max(1u, std::thread::hardware_concurrency()));
    threads_ = std::clamp(threads > 0 ? threads : hardware, 1, kMaxBandThreads);
}

PaintPool::~PaintPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker->thread->wait();
}

bool PaintPool::on_band_thread() { return band_thread; }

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
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        while (next_ < count_) {
            const int band = next_++;
            const std::function<void(int)>& work = *work_;
            lock.unlock();
            // A band that fails leaves its rows as far as it got; the paint goes on.
            try {
                work(band);
            } catch (...) {}
            lock.lock();
            if (--running_ == 0) done_.notify_all();
        }
    }
}

void PaintPool::run(int count, const std::function<void(int)>& work, const std::function<void()>& meanwhile) {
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
    wake_.notify_all();
    if (meanwhile) {
        lock.unlock();
        meanwhile();
        lock.lock();
    }
    done_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
    count_ = 0;
}

std::vector<Band> paint_bands(int height, int threads, int step) {
    step = std::max(1, step);
    const int count = std::clamp(std::min(threads, height / kMinBandRows), 1, kMaxBandThreads);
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

QImage band_image(QImage& image, Band band) {
    const qsizetype stride = image.bytesPerLine();
    QImage out(image.bits() + stride * band.top, image.width(), band.bottom - band.top, stride, image.format());
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

}  // namespace zanfold::ui
