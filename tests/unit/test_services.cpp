// The host's services as the plug-in's callbacks reach them: only through a
// Current scope, so the callbacks never reach services already destroyed.

#include <gtest/gtest.h>

#include <memory>

#include "host/services.h"
#include "host_interface.h"

namespace {

using host::HostServices;

TEST(CurrentServices, ScopesNestAndRestoreTheOuterServices)
{
    HostServices outer;
    HostServices inner;
    ASSERT_EQ(HostServices::current(), nullptr);
    {
        const HostServices::Current a(outer);
        EXPECT_EQ(HostServices::current(), &outer);
        {
            const HostServices::Current b(inner);
            EXPECT_EQ(HostServices::current(), &inner);
        }
        EXPECT_EQ(HostServices::current(), &outer);
    }
    EXPECT_EQ(HostServices::current(), nullptr);
}

// Filling the parameter blocks of services whose lifetimes do not nest
// (A, B, A again; B destroyed, then A) leaves no current services behind: the
// callbacks then lend nothing instead of reaching a freed object.
TEST(CurrentServices, InstallingInAnyOrderLeavesNoFreedServicesCurrent)
{
    auto a = std::make_unique<HostServices>();
    auto b = std::make_unique<HostServices>();
    HostParamBlock pa{};
    HostParamBlock pb{};
    a->install(pa);
    b->install(pb);
    a->install(pa);
    // The suite table lives in the services; its entries are the host's own.
    const auto allocate = pa.bufferSuite->allocateBuffer;
    b.reset();
    a.reset();
    EXPECT_EQ(HostServices::current(), nullptr);
    EXPECT_EQ(pa.newHandle(16), nullptr);
    BufferID id = 0;
    EXPECT_EQ(allocate(16, &id), memFullErr);
    EXPECT_EQ(id, 0);
}

} // namespace
