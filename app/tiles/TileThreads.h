#ifndef TILETHREADS_H
#define TILETHREADS_H

#include <QThreadPool>

#include <memory>

class TileLoader;

// Owns every thread behind tiled layers for the life of the program: the
// tile loader's readers, the helper of large composes and a pool for jobs
// such as pruning the level cache. Made once, on the GUI thread after the
// application object (main makes it, as the tests' and benchmarks' mains
// do); its destructor stops and joins them all, before the process's exit
// handlers run: the libraries they used (OpenSSL, under GDAL's HTTP reads)
// free each thread's state in those handlers, and a thread that ended after
// them freed it a second time. Layers opened while it lives must be gone
// before it goes.
class TileThreads
{
public:
    TileThreads();
    ~TileThreads();
    TileThreads(const TileThreads &) = delete;
    TileThreads &operator=(const TileThreads &) = delete;

    // The one that lives now; there must be one.
    static TileThreads &current();

    TileLoader &loader() { return *m_loader; }
    // One thread that takes a share of a large compose; the composing thread
    // sleeps until it is done.
    QThreadPool &composeHelpers() { return m_composeHelpers; }
    // Background jobs that end by themselves.
    QThreadPool &jobs() { return m_jobs; }

private:
    QThreadPool m_composeHelpers;
    QThreadPool m_jobs;
    std::unique_ptr<TileLoader> m_loader;
};

#endif
