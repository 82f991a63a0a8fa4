#include "TileThreads.h"

#include "TileLoader.h"

namespace {
TileThreads *alive = nullptr;
} // namespace

TileThreads::TileThreads()
{
    Q_ASSERT(!alive);
    alive = this;
    m_composeHelpers.setMaxThreadCount(1);
    // Kept between composes: starting a thread costs a good part of a share.
    m_composeHelpers.setExpiryTimeout(-1);
    m_composeHelpers.setObjectName(QStringLiteral("compose"));
    m_jobs.setMaxThreadCount(1);
    m_loader = std::make_unique<TileLoader>();
}

TileThreads::~TileThreads()
{
    m_loader.reset();
    m_jobs.waitForDone();
    m_composeHelpers.waitForDone();
    alive = nullptr;
}

TileThreads &TileThreads::current()
{
    Q_ASSERT(alive);
    return *alive;
}
