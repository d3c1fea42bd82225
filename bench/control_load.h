#pragma once
// Control requests sent one after another from a thread of their own while the UI thread's event
// loop answers them, each one's time kept: the load that benchmarks time control calls under.

#include "support/control_client.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zanfold::bench {

class ControlLoad {
public:
    // Sends `request` (one line, its newline included) to the socket at `path` over and over,
    // `gap` apart, until `finish`.
    ControlLoad(std::string path, std::string request, std::chrono::milliseconds gap = {})
        : thread_([this, path = std::move(path), request = std::move(request), gap] {
              while (!stop_) {
                  const auto start = std::chrono::steady_clock::now();
                  const auto reply = testing::send_request(path, request);
                  const double ms =
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                  {
                      std::lock_guard lock(mutex_);
                      if (!reply || reply->find(R"("ok":true)") == std::string::npos) ++failures_;
                      else ms_.push_back(ms);
                  }
                  if (gap.count() > 0) std::this_thread::sleep_for(gap);
              }
              done_ = true;
          }) {}
    ControlLoad(const ControlLoad&) = delete;
    ControlLoad& operator=(const ControlLoad&) = delete;
    // Stops the requests; the times (milliseconds) of those answered well. The UI thread goes on
    // serving until the request in flight is answered, so the last one is not counted as failed.
    std::vector<double> finish() {
        stop_ = true;
        while (!done_) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        thread_.join();
        return ms_;
    }
    int failures() const { return failures_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<double> ms_;
    int failures_ = 0;
    std::thread thread_;
};

}  // namespace zanfold::bench
