/*
 * Prints what is_dir returns for the root directory, then exits 0.
 */
#include <stdio.h>
#include "korvane_utils.h"
int main(void) {
    printf("is_dir(\"/\") = %d\n", is_dir("/"));
    return 0;
}
