#ifndef WORKCREW_H
#define WORKCREW_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that share the parts of one job at a time with the thread
// that hands it out. The crew owns them: they start with it, sleep on a
// condition variable between jobs and are joined when it goes. Parts are
// taken in index order, so neighbouring parts run at about the same time.
class WorkCrew
{
public:
    // `helpers` threads beside the caller; by default one per further core.
    explicit WorkCrew(unsigned helpers = defaultHelpers());
    ~WorkCrew();
    WorkCrew(const WorkCrew &) = delete;
    WorkCrew &operator=(const WorkCrew &) = delete;

    // One less than the cores the machine has.
    static unsigned defaultHelpers();
    // How many threads run parts: the helpers and the caller.
    unsigned size() const { return unsigned(helpers.size()) + 1; }

    // Calls part(index, worker) for every index in [0, count), worker being
    // which of the size() threads runs it (0: the caller), and returns when
    // every part has returned. Parts must not run jobs of the same crew.
    void run(std::size_t count, const std::function<void(std::size_t, unsigned)> &part);

private:
    void serve(unsigned worker);
    // Runs parts of the open job until none is left.
    void work(unsigned worker);

    std::vector<std::thread> helpers;
    std::mutex lock;
    std::condition_variable wake;     // helpers wait for a job or the end
    std::condition_variable finished; // the caller waits for the helpers
    const std::function<void(std::size_t, unsigned)> *job = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;
    unsigned long long generation = 0;
    unsigned busy = 0;
    bool stopping = false;
};

#endif
