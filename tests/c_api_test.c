/* The public header used from C: every function called once. */
#include <stdio.h>
#include <string.h>

#include "korvane_utils.h"
#include "support/c_test_root.h"

static int failures;

/* A failed check is counted and named on standard error but stops nothing, so one run reports all
   failures; main turns the count into the exit status. */
static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const char* root = korvane_test_make_root();
    const char* cmds[] = {"echo c-api"};
    const char* value;

    expect(is_dir(root) == 1, "is_dir(root) == 1");
    expect(is_dir(NULL) == -1, "is_dir(NULL) == -1");
    value = parse_xml("/nonexistent.xml", "k");
    expect(value == NULL, "parse_xml of a missing file gives NULL");
    expect(needed_collection("k") == -1, "needed_collection without settings gives -1");
    expect(write_file(NULL, "x", "y", 1, 0) == -1, "write_file(NULL module) == -1");
    expect(write_data("power", "battery", "y", 0) == -1, "write_data outside the module == -1");
    /* The array holds a valid command, so that only the count of 0 decides the result. */
    expect(write_cmd("power", "power_battery", cmds, 0, 0) == 0, "write_cmd with no command == 0");

    korvane_test_remove_root();
    /* The 7 is typed by hand and must follow the number of expect calls above. */
    printf("c_api_test: %d of 7 checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
