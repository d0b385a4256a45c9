/*
 * Runs all tests, or returns 1 without the MIDI folders.
 */
#include "support/testdata.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Must come first: it parses the list_tests flag read below.
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !testdata::midiDirPresent())
        return 1;
    return RUN_ALL_TESTS();
}
