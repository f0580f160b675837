#include "common/cores.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

TEST(Cores, AtLeastOne) {
    EXPECT_GE(common::usable_cores(), 1);
}

#ifdef __linux__
// Under taskset or a container's cpuset, only the processors given count.
TEST(Cores, OnlyTheProcessorsThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int cores = common::usable_cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(cores, 1);
    EXPECT_EQ(common::usable_cores(), CPU_COUNT(&all));
}
#endif

} // namespace
