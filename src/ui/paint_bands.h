// Painting a frame in horizontal bands at once: the window's image is cut into bands of whole
// device rows, each painted by a thread of its own with the same tree, the same transform moved by
// whole device pixels and a view of the band's rows only. A pixel depends only on what is painted
// over it and the transform it is painted with, so the bands together hold the pixels a single
// paint leaves. Anything a paint changes beside the image (layer images, shaped texts) is settled
// on the UI thread first; what the band threads share is only read.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zanfold::ui {

// Band threads, made on first use and kept until the pool goes.
class PaintPool {
public:
    // `threads` at most; when 0, one fewer than the processors this process may run on (the
    // caller paints a band too), and none to paint bands with on two processors or fewer: there
    // the other one is the display server's, and a second band would only cost its time.
    explicit PaintPool(int threads = 0);
    ~PaintPool();
    PaintPool(const PaintPool&) = delete;
    PaintPool& operator=(const PaintPool&) = delete;

    int threads() const { return threads_; }
    // Whether the caller paints a band of a frame too: the machine has a hardware thread beside
    // the pool's, which would only wait for the bands.
    bool caller_paints() const { return caller_paints_; }
    // How many bands a frame is cut into: one for each thread that paints.
    int bands() const { return threads_ + (caller_paints_ ? 1 : 0); }
    // Runs `work(0)` … `work(count - 1)` on the pool's threads (never on the caller's, unless
    // `caller_too`) and returns once every one has returned. `meanwhile`, when given, runs on the
    // caller's thread while they work: it must not touch what they read. With `caller_too` the
    // caller takes pieces as well, for work that may run on any thread: one before `meanwhile`
    // (the others start on theirs at once, and the caller's would otherwise end the run last),
    // the rest after it.
    void run(int count, const std::function<void(int)>& work, const std::function<void()>& meanwhile = {},
             bool caller_too = false);

    // Whether the calling thread is one of a pool's.
    static bool on_band_thread();
    // Notes what a band thread needs to make a font of its own that draws as `font` does (its
    // names, metrics and font file header). Called on the thread that made `font`, where its texts
    // are shaped, before any band paints them: a band thread never reads another thread's font,
    // whose face that thread may be drawing with at the same time.
    static void prepare_font(const QRawFont& font);
    // The copy of `font` that the calling band thread draws with: a font of its own (its own glyph
    // cache, which Qt keeps in the font unguarded) of the same face file, size and settings, so
    // that it gives the same pixels, over a face the thread made of its own from what
    // `prepare_font` noted. None for a font that was not prepared or that no face here draws as
    // (a face Qt set up for a fallback in a way no name asks for): the original is then drawn,
    // under `text_mutex`, under which the thread that paints beside the bands draws its glyphs too.
    static const QRawFont* band_font(const QRawFont& font);
    // Whether the calling thread is painting pieces of a run beside the pool's threads.
    static bool beside_band_threads();
    // How many fonts band threads met that `prepare_font` had not noted (since the process began).
    static std::uint64_t unprepared_fonts();
    // The lock under which band threads draw laid-out texts and fonts they share.
    static std::mutex& text_mutex();

    // A band thread and the fonts it draws with.
    struct Worker;
    // What a font is: read on its own thread by `prepare_font`, compared on band threads.
    struct FontIdentity;

private:
    // `font` at its size over a face of the calling band thread's own (its glyphs then load
    // without waiting on other threads); invalid when no face here measures as the original.
    static QRawFont own_face_copy(Worker& worker, const QRawFont& font);

    void start();
    void serve();
    // Takes the next piece of the current run and runs it with `lock` (on `mutex_`) let go;
    // false when none is left. Called and returns with the lock held.
    bool run_next_piece(std::unique_lock<std::mutex>& lock);

    int threads_ = 1;
    bool caller_paints_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* work_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int running_ = 0;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
};

// Whether a window paints its next frame in bands: only where bands shorten its frames. It keeps
// how long its recent paints took on the clock, painted by the UI thread alone and in bands, and
// paints the next frame the way that was quicker. A frame the UI thread alone paints quickly stays
// with it: bands would save little and cost the threads' wake-ups and the tree walks they repeat.
// The first frames are painted alone, to learn what that takes; then, while the view moves, the
// way not taken is tried for one frame once in a while, so that both figures stay recent (bands
// that did not pay on a busy machine may pay once it is quiet).
class BandChoice {
public:
    bool wants_bands() const;
    void painted(bool in_bands, std::int64_t wall_ns);

    // Below this much time alone a frame is painted by the UI thread alone.
    static constexpr std::int64_t kLeastAloneNs = 2'000'000;
    // Bands pay when they take at most this share of the time alone.
    static constexpr double kMostShare = 0.8;
    // Frames painted one way before the other is tried for a frame.
    static constexpr int kTryOtherAfter = 60;

private:
    double alone_ns_ = -1;   // the recent paints by the UI thread alone; below 0 before the first
    double banded_ns_ = -1;  // the recent paints in bands; below 0 before the first
    bool last_in_bands_ = false;
    int same_way_ = 0;  // paints in a row the way of the last
};

// The rows [top, bottom) of a device image.
struct Band {
    int top = 0;
    int bottom = 0;
};

// The bands, `wanted` at most, that a frame of `height` device rows is cut into; one band, the
// whole image, when bands would not pay for themselves. `step`: band edges fall on multiples of it
// (the device pixel ratio, so that an edge is also a whole logical pixel).
std::vector<Band> paint_bands(int height, int wanted, int step);

// The image a painter paints into when bands can paint it instead: an image device whose painter
// has no clip, a plain transform and full opacity, and whose pixels no other image shares.
QImage* band_target(const QPainter& painter);

// A second image over all of `image`'s pixels (sharing them), with its pixel ratio. A band thread
// paints through one of its own, clipped to its band's rows but in the device's own coordinates:
// what lies across a band's edge (a glyph, whose place is rounded to a pixel) is then drawn where a
// paint in one piece draws it, which a band's own rows, counted from its top, do not give.
QImage band_view(QImage& image);

// The device rows of `band`, across an image `width` device pixels wide, in the pixels of a painter
// over that image with `ratio` device pixels per pixel: the band thread's clip, and what it shows.
QRectF band_rect(Band band, int width, int ratio);

}  // namespace zanfold::ui
