/* A plain pseudo-terminal for the COM1 mapping check under Wine: opens a
 * pair, puts the line in raw mode, writes the slave's path to the file named
 * by its first argument and then echoes every byte it receives until it is
 * ended (SIGTERM) or its second argument's number of seconds has passed.
 * Built and run natively by scripts/wine-tests.sh; the simulator takes its
 * place for the station scenarios. */
#define _DEFAULT_SOURCE
#define _XOPEN_SOURCE 600
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pty_holder PATH-FILE SECONDS\n");
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("pty_holder: posix_openpt");
        return 1;
    }
    const char* slavePath = ptsname(master);
    /* Holding the slave open keeps the master readable while no one else
     * has the line open (otherwise reads of the master fail with EIO). */
    int slave = open(slavePath, O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        perror("pty_holder: slave");
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    FILE* pathFile = fopen(argv[1], "w");
    if (pathFile == NULL || fprintf(pathFile, "%s\n", slavePath) < 0 || fclose(pathFile) != 0) {
        perror("pty_holder: path file");
        return 1;
    }

    const time_t end = time(NULL) + atoi(argv[2]);
    unsigned char buffer[256];
    while (time(NULL) < end) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            if (write(master, buffer, (size_t)got) != got) perror("pty_holder: echo");
        }
    }
    close(slave);
    close(master);
    return 0;
}
