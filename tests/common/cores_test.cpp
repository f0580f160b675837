#include "common/cores.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

TEST(Cores, AtLeastOne) {
    EXPECT_GE(common::usable_cores(), 1);
}

#ifdef __linux__
// Under taskset or a container's cpuset, only the processors given count. The affinity is
// restricted on a thread of its own, which the count then comes from, so that the test's other
// threads keep theirs.
TEST(Cores, OnlyTheProcessorsThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    EXPECT_EQ(common::usable_cores(), static_cast<int>(allowed.size()));
    // One processor, two, and the last ones but one (or all where there are few).
    const std::size_t most = allowed.size() > 2 ? allowed.size() - 1 : allowed.size();
    for (std::size_t take : {std::size_t{1}, std::min<std::size_t>(2, allowed.size()), most}) {
        int counted = 0, status = -1;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            // From the end, so that the set is not just the first processors.
            for (std::size_t k = 0; k < take; ++k)
                CPU_SET(allowed[allowed.size() - 1 - k], &some);
            status = sched_setaffinity(0, sizeof some, &some);
            counted = common::usable_cores();
        }).join();
        ASSERT_EQ(status, 0);
        EXPECT_EQ(counted, static_cast<int>(take)) << take << " of " << allowed.size();
    }
    // The restriction stayed on its thread.
    EXPECT_EQ(common::usable_cores(), static_cast<int>(allowed.size()));
}
#endif

} // namespace
