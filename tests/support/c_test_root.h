#ifndef KORVANE_C_TEST_ROOT_H
#define KORVANE_C_TEST_ROOT_H
#ifdef __cplusplus
extern "C" {
#endif
/* Makes a temporary root for the library's fixed paths; returns its path. */
const char* korvane_test_make_root(void);
void korvane_test_remove_root(void);
#ifdef __cplusplus
}
#endif
#endif
