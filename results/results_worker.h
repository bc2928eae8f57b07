#pragma once

// The thread that owns the results database: it runs the jobs posted to it in the order they
// came, and between them a periodic step, so a statement that waits for a locked database holds
// up the recording only, never the thread that posted. Without Start the jobs run at once on the
// poster's thread (the write path's benchmarks).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace results {

class ResultsWorker {
public:
    // periodic runs about every periodMs while the worker runs; onClosed as its loop ends.
    ResultsWorker(int periodMs, std::function<void()> periodic,
                  std::function<void()> onClosed = {});
    ~ResultsWorker();
    ResultsWorker(const ResultsWorker&) = delete;
    ResultsWorker& operator=(const ResultsWorker&) = delete;

    // quiet runs once the queue has stayed empty for quietMs after a burst of jobs, and before the
    // periodic step and the end of the thread when a burst has not had it yet: the place to end
    // what the jobs of a burst share (one transaction for a measurement tick's batches). Set
    // before Start.
    void SetQuietStep(int quietMs, std::function<void()> quiet);

    void Start();
    // Runs the jobs still queued, then ends the thread (program exit).
    void Stop();
    bool Started() const { return started_; }
    // From any thread; never waits for a job.
    void Post(std::function<void()> job);
    // Jobs posted and not finished yet, the quiet step still due after them counted as one.
    std::size_t Pending() const;

private:
    void Loop();

    int periodMs_;
    std::function<void()> periodic_;
    int quietMs_ = 0;
    std::function<void()> quiet_;
    bool quietDue_ = false;
    std::function<void()> onClosed_;
    // Guards the queue and the flags; never held while a job runs.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace results
