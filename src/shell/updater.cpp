// Update checks without an update framework, and the dialog that offers the download page.
#include "updater.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "base/logging.h"

#ifndef ZANFOLD_DOWNLOAD_URL
// Applies only when the build has not defined the address itself; a build's own value must also be
// a string literal, as `download_page` returns a view of it.
#define ZANFOLD_DOWNLOAD_URL "https://zanfold.app/download"
#endif

namespace zanfold::updater {

namespace {
constexpr const char* kLogTarget = "zanfold::updater";

// `filled` means that creation was tried, not that it succeeded: after a null result it is true
// while `controller` stays null.
struct Slot {
    bool filled = false;
    std::unique_ptr<Controller> controller;
};
// Written once at start-up on the UI thread, read afterwards.
Slot& controller_slot() {
    static Slot slot;
    return slot;
}

// The length is passed along because a string view need not end in a null character.
QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
}  // namespace

std::unique_ptr<Controller> try_create_controller() { return nullptr; }

void ensure_controller() {
    Slot& slot = controller_slot();
    if (slot.filled) return;
    // Set before the attempt, so a null result also counts as done and is not tried again.
    slot.filled = true;
    slot.controller = try_create_controller();
    if (slot.controller) log::info(kLogTarget, "updater: update framework initialised");
}

bool has_controller() { return controller_slot().controller != nullptr; }

bool check_for_updates() {
    log::info(kLogTarget, "updater: check_for_updates invoked");
    // Before `ensure_controller` has run the slot is empty too, so such a call also ends in false.
    if (Controller* controller = controller_slot().controller.get()) {
        controller->check_for_updates();
        log::info(kLogTarget, "updater: check request sent to the update controller");
        return true;
    }
    log::info(kLogTarget, "updater: update checking unavailable (no update framework)");
    return false;
}

std::string_view download_page() { return ZANFOLD_DOWNLOAD_URL; }

void open_in_browser(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void show_unavailable_feedback(UrlOpener open) {
    // On the heap and without a parent, as the box outlives this call; closing it deletes it
    // through `WA_DeleteOnClose`.
    auto* box = new QMessageBox(QMessageBox::Question, qt_text(kFeedbackTitle), qt_text(kFeedbackText));
    box->setObjectName("zanfold-updates");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton("Cancel", QMessageBox::RejectRole);
    QPushButton* download = box->addButton("Download", QMessageBox::AcceptRole);
    box->setDefaultButton(download);
    // The lambda owns `open`, since the click comes after this function has returned.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [download, open = std::move(open)](QAbstractButton* button) {
                         // An empty `open` is skipped, because calling an empty `std::function`
                         // throws.
                         if (button == download && open) open(std::string(download_page()));
                     });
    box->setModal(false);
    box->show();
}

}  // namespace zanfold::updater
