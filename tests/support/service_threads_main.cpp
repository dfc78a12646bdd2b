// The main of test programs whose cases sign in to the online service and
// start the co-op layer's service threads (the game packet link, the
// service client's reader): those threads live for the process, so the
// program ends with the cases' result without running the process's exit
// handlers and static destructors under them.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
