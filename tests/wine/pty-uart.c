/* Preloaded into Wine by the tests: gives a pseudo-terminal the two things a UART has and a
 * pseudo-terminal lacks, a parity setting that reads back as it was set and modem lines (DTR,
 * RTS) that can be lowered and read. The kernel clears PARENB on a pty and refuses the modem
 * line calls, so without this a Windows port that checks its settings refuses the simulated
 * receiver's line. Bytes pass untouched; nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#define LINES 64
#define PARITY_BITS (PARENB | PARODD | CMSPAR)

struct line {
    dev_t device;
    tcflag_t parity;
    int modem;
};

static struct line lines[LINES];
static int lineCount;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

/* Unix98 pseudo-terminal slaves only; every other device is left alone. */
static int pty_slave(int fd, dev_t* device) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return 0;
    unsigned int number = major(info.st_rdev);
    if (number < 136 || number > 143) return 0;
    *device = info.st_rdev;
    return 1;
}

/* The line of a device, made as a port is after power-on: no parity, DTR and RTS raised.
 * Called with the mutex held. */
static struct line* line_of(dev_t device) {
    for (int i = 0; i < lineCount; ++i) {
        if (lines[i].device == device) return &lines[i];
    }
    struct line* line = &lines[lineCount < LINES ? lineCount++ : LINES - 1];
    line->device = device;
    line->parity = 0;
    line->modem = TIOCM_DTR | TIOCM_RTS;
    return line;
}

int tcgetattr(int fd, struct termios* settings) {
    static int (*real)(int, struct termios*);
    if (real == NULL) real = (int (*)(int, struct termios*))dlsym(RTLD_NEXT, "tcgetattr");
    int result = real(fd, settings);
    dev_t device;
    if (result == 0 && pty_slave(fd, &device)) {
        pthread_mutex_lock(&mutex);
        settings->c_cflag = (settings->c_cflag & ~PARITY_BITS) | line_of(device)->parity;
        pthread_mutex_unlock(&mutex);
    }
    return result;
}

int tcsetattr(int fd, int when, const struct termios* settings) {
    static int (*real)(int, int, const struct termios*);
    if (real == NULL)
        real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    dev_t device;
    if (!pty_slave(fd, &device)) return real(fd, when, settings);
    struct termios kept = *settings;
    kept.c_cflag &= ~PARITY_BITS;
    int result = real(fd, when, &kept);
    if (result == 0) {
        pthread_mutex_lock(&mutex);
        line_of(device)->parity = settings->c_cflag & PARITY_BITS;
        pthread_mutex_unlock(&mutex);
    }
    return result;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (real == NULL) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    dev_t device;
    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
         request == TIOCMBIC) &&
        pty_slave(fd, &device)) {
        int* bits = (int*)argument;
        pthread_mutex_lock(&mutex);
        int* modem = &line_of(device)->modem;
        if (request == TIOCMGET) *bits = *modem;
        if (request == TIOCMSET) *modem = *bits;
        if (request == TIOCMBIS) *modem |= *bits;
        if (request == TIOCMBIC) *modem &= ~*bits;
        pthread_mutex_unlock(&mutex);
        return 0;
    }
    return real(fd, request, argument);
}
