#include "ui/paint_bands.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zanfold::ui {

namespace {

thread_local bool band_thread = false;

// A band shorter than this costs more in the tree walk and the clips it repeats than it saves.
constexpr int kMinBandRows = 96;
// The most band threads: beyond this the walks the bands repeat outweigh the rows they split.
constexpr int kMaxBandThreads = 8;

}  // namespace

struct PaintPool::Worker {
    std::unique_ptr<QThread> thread;
};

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
        worker->thread.reset(QThread::create([this] { serve(); }));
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
            work(band);
            lock.lock();
            if (--running_ == 0) done_.notify_all();
        }
    }
}

void PaintPool::run(int count, const std::function<void(int)>& work) {
    if (count <= 0) return;
    std::unique_lock lock(mutex_);
    if (workers_.empty()) start();
    work_ = &work;
    count_ = count;
    next_ = 0;
    running_ = count;
    ++generation_;
    wake_.notify_all();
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
