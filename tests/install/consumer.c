/* A program of a library user: built against the installed tree only. */
#include <korvane_utils.h>
#include <stdio.h>

int main(void) {
    /* Queries without side effects on the real store. */
    int root_kind = is_dir("/");
    const char* none = parse_xml(NULL, "file_size");
    int foreign = write_data("power", "battery", "text", 0); /* refused: no module tag */
    if (root_kind != 1 || none != NULL || foreign != -1) {
        fprintf(stderr, "consumer: unexpected results %d %p %d\n", root_kind, (const void*)none,
                foreign);
        return 1;
    }
    printf("consumer: ok\n");
    return 0;
}
