// A root for the C test, which cannot use the C++ fixture.
#include "support/c_test_root.h"

#include "support/test_root.h"

static korvane_test::TestRoot* g_root;

extern "C" const char* korvane_test_make_root(void) {
    if (!g_root) g_root = new korvane_test::TestRoot();
    return g_root->prefix().c_str();
}

extern "C" void korvane_test_remove_root(void) {
    delete g_root;
    g_root = nullptr;
}
