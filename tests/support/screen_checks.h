// Reading screenshots of the program's windows: colours near a theme slot, bright (text) pixels,
// the canvas's blocks as the control socket lists them, and the real `zanfold` program started on
// a virtual display with its own home folder.
#pragma once

#include <QColor>
#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/rgba.h"
#include "json/json.h"
#include "support/control_client.h"
#include "support/real_window.h"
#include "support/virtual_display.h"

namespace zanfold::testing {

inline QColor qcolor(const Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b); }

// Whether each channel of `seen` lies within `levels` of `wanted`'s.
inline bool near(const QColor& seen, const QColor& wanted, int levels = 2) {
    return std::abs(seen.red() - wanted.red()) <= levels && std::abs(seen.green() - wanted.green()) <= levels &&
           std::abs(seen.blue() - wanted.blue()) <= levels;
}

// Text is bright; the dark canvas, its grid, the frames' surfaces and rules are all dark.
inline bool bright(const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) > 0x58; }

// The bright pixels of `image` in `area`.
inline int bright_pixels(const QImage& image, const QRect& area) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) count += bright(image.pixelColor(x, y));
    return count;
}

// The first row in [from, to) of `column` where a frame's top border shows: a `border` pixel with
// the `canvas` colour three rows above it and the frame's own colour three rows below.
inline std::optional<int> top_border_row(const QImage& screen, int column, int from, int to, const QColor& border,
                                         const QColor& canvas) {
    for (int y = std::max(from, 3); y + 3 < to; ++y)
        if (near(screen.pixelColor(column, y), border) && !near(screen.pixelColor(column, y + 3), canvas) &&
            near(screen.pixelColor(column, y - 3), canvas))
            return y;
    return std::nullopt;
}

// A block's place as the control socket lists it (world units).
struct Placed {
    std::uint64_t id = 0;
    float x = 0, y = 0, w = 0, h = 0;
};

// The canvas's blocks in their order (the last one on top), over the control socket.
inline std::optional<std::vector<Placed>> list_canvas(const std::string& socket) {
    const auto reply = send_request(socket, "{\"method\":\"list_canvas\"}\n");
    if (!reply) return std::nullopt;
    auto value = json::parse_value(*reply);
    if (!value) return std::nullopt;
    const json::Value* data = value.value().find("data");
    const json::Value* list = data ? data->find("blocks") : nullptr;
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<Placed> out;
    out.reserve(list->as_array().size());
    for (const json::Value& row : list->as_array()) {
        const auto number = [&](const char* key) {
            const json::Value* v = row.find(key);
            return v && v->is_number() ? float(v->as_number()) : -1.0f;
        };
        out.push_back({std::uint64_t(number("id")), number("x"), number("y"), number("w"), number("h")});
    }
    return out;
}

// The real `zanfold` program run on `project` on a virtual display, with `home` as its home
// folder (its control socket in it) and no user keyring.
struct RunningProgram {
    Child app;
    std::optional<QRect> window;  // the project window on the screen, once it showed
    std::string socket;

    RunningProgram(const VirtualDisplay& x, const std::filesystem::path& home, const std::filesystem::path& project) {
        std::filesystem::create_directories(home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("QT_SCALE_FACTOR");
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");
        app.process.setProcessEnvironment(env);
        app.process.start(ZANFOLD_EXE, {QString::fromStdString(project.string())});
        socket = (home / ".zanfold" / "control.sock").string();
        if (!app.process.waitForStarted(10000)) return;
        window = wait_for_x_window(x.display, QString::fromStdString(project.filename().string()), app.process);
    }
};

}  // namespace zanfold::testing
