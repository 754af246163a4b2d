// The main of every test binary: the heap scramble is on for every test, so
// a pointer kept into an unlocked handle fails loudly.

#include <gtest/gtest.h>

#include "toolbox_control.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TBSetHeapScramble(kTrue);
    return RUN_ALL_TESTS();
}
