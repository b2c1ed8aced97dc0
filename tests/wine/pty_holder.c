/* The far end of COM1 for the COM port check under Wine: opens a
 * pseudo-terminal pair (or, with a third argument, that terminal: the one
 * that is the emulated guest's COM1), puts the line in raw mode, writes the
 * path of the line's far end to the file named by its first argument and
 * then echoes every byte it receives until it is ended (SIGTERM) or its
 * second argument's number of seconds has passed. Built and run natively by
 * scripts/wine-tests.sh; the simulator takes its place for the station
 * scenarios. */
#define _DEFAULT_SOURCE
#define _XOPEN_SOURCE 600
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int WritePath(const char* pathFile, const char* path) {
    FILE* file = fopen(pathFile, "w");
    if (file == NULL || fprintf(file, "%s\n", path) < 0 || fclose(file) != 0) {
        perror("pty_holder: path file");
        return 0;
    }
    return 1;
}

/* Echoes what arrives on fd until the seconds have passed. */
static void Echo(int fd, int seconds) {
    const time_t end = time(NULL) + seconds;
    unsigned char buffer[256];
    while (time(NULL) < end) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (write(fd, buffer, (size_t)got) != got) perror("pty_holder: echo");
        }
    }
}

static int EchoOn(const char* terminal, const char* pathFile, int seconds) {
    int fd = open(terminal, O_RDWR | O_NOCTTY);
    struct termios raw;
    if (fd < 0 || tcgetattr(fd, &raw) != 0) {
        perror("pty_holder: terminal");
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    tcflush(fd, TCIFLUSH);
    if (!WritePath(pathFile, terminal)) return 1;
    Echo(fd, seconds);
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: pty_holder PATH-FILE SECONDS [TERMINAL]\n");
        return 2;
    }
    if (argc == 4) return EchoOn(argv[3], argv[1], atoi(argv[2]));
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

    if (!WritePath(argv[1], slavePath)) return 1;
    Echo(master, atoi(argv[2]));
    close(slave);
    close(master);
    return 0;
}
