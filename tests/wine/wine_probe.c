/* The smallest Windows console program of ours: if Wine runs it and it
 * prints its line, this machine can run the Windows tests. */
#include <stdio.h>

int main(void) {
    printf("wine probe: a 32-bit Windows program ran\n");
    return 0;
}
