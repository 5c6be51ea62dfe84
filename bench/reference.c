/* The floor for one request: a program that makes the same system calls as an
 * allowed request of the gate and does nothing else. It takes the gate's six
 * arguments; with a seventh, "fsync", it also flushes the temporary file
 * before the rename and the folder after it, as the gate's FLUSH=1 does;
 * "windows" reads what weekly and monthly limits need on a request (the
 * key's window sums and yesterday's file), "windows-first" what they need on
 * the key's first request of a day (the month's past days, and the sums
 * written). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long read_small(const char *path, char *buf, size_t room) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    ssize_t n = read(fd, buf, room - 1);
    close(fd);
    if (n < 0) return -1;
    buf[n] = '\0';
    return n;
}

int main(int argc, char **argv) {
    if (argc < 7) return 0;
    struct stat st;
    char cwd[256], path[512], text[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;

    snprintf(path, sizeof path, "%s/IpDailyLim.ini", cwd);          /* settings, read whole */
    if (stat(path, &st) == 0) {
        int fd = open(path, O_RDONLY);
        if (fd >= 0) {
            char *whole = st.st_size > (off_t)sizeof text ? malloc((size_t)st.st_size + 1) : text;
            if (whole && read(fd, whole, (size_t)st.st_size + 1) >= 0) { /* measured, not judged */ }
            if (whole != text) free(whole);
            close(fd);
        }
    }

    unsigned long kb = 0;                                            /* requested file */
    if (stat(argv[3], &st) == 0) {
        int fd = open(argv[3], O_RDONLY);
        if (fd >= 0) {
            if (fstat(fd, &st) == 0) kb = (unsigned long)st.st_size >> 10;
            close(fd);
        }
    }
    snprintf(path, sizeof path, "%s/output/ask-onFilePreDownload.%s", cwd, argv[1]);
    (void)stat(path, &st);                                           /* stale reply */

    snprintf(path, sizeof path, "%s/Daily_IP_Stat", cwd);            /* statistics folder */
    if (stat(path, &st) != 0) mkdir(path, 0755);
    snprintf(path, sizeof path, "%s/Daily_IP_Stat/IpDailyLim.lock", cwd);
    int lock = open(path, O_RDWR | O_NOFOLLOW);                       /* a plain file, no link */
    if (lock >= 0) fstat(lock, &st);
    struct flock range = {0};
    range.l_type = F_WRLCK;
    range.l_start = 1;
    range.l_len = 1;
    if (lock >= 0 && fcntl(lock, F_SETLK, &range) == 0) lstat(path, &st);  /* still the file there */

    time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    snprintf(path, sizeof path, "%s/Daily_IP_Stat/IPS-%s-%04d-%02d-%02d.ini", cwd, argv[2],
             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    unsigned long total = 0;
    if (stat(path, &st) == 0 && read_small(path, text, sizeof text) > 0) {
        char *dl = strstr(text, "DL=");
        if (dl) total = strtoul(dl + 3, NULL, 10);
    }
    char temp[600];
    snprintf(temp, sizeof temp, "%s/Daily_IP_Stat/IPS~00001.tmp", cwd);
    const char *mode = argc > 7 ? argv[7] : "";
    if (strcmp(mode, "windows-first") == 0) {                        /* the past days, once a day */
        int since_monday = (local.tm_wday + 6) % 7, since_first = local.tm_mday - 1;
        int earliest = since_monday > since_first ? since_monday : since_first;
        for (int ago = 2; ago <= earliest; ++ago) {
            time_t then = now - (time_t)ago * 86400;
            struct tm day;
            localtime_r(&then, &day);
            snprintf(path, sizeof path, "%s/Daily_IP_Stat/IPS-%s-%04d-%02d-%02d.ini", cwd, argv[2],
                     day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
            if (stat(path, &st) == 0) (void)read_small(path, text, sizeof text);
        }
        char sums[600];
        snprintf(sums, sizeof sums, "%s/Daily_IP_Stat/IPW-%s.ini", cwd, argv[2]);
        unlink(temp);
        int w = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (w >= 0) {
            if (write(w, "[WINDOWS]\r\n", 11) != 11) { /* measured, not judged */ }
            close(w);
            if (rename(temp, sums) != 0) unlink(temp);
        }
    }
    if (strcmp(mode, "windows") == 0 || strcmp(mode, "windows-first") == 0) {
        snprintf(path, sizeof path, "%s/Daily_IP_Stat/IPW-%s.ini", cwd, argv[2]);   /* the key's sums */
        (void)read_small(path, text, sizeof text);
        time_t then = now - 86400;                                   /* yesterday's file */
        struct tm day;
        localtime_r(&then, &day);
        snprintf(path, sizeof path, "%s/Daily_IP_Stat/IPS-%s-%04d-%02d-%02d.ini", cwd, argv[2],
                 day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
        if (stat(path, &st) == 0) (void)read_small(path, text, sizeof text);
    }
    unlink(temp);                                                    /* a stale temporary */
    int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (out >= 0) {
        int flush = strcmp(mode, "fsync") == 0;
        int n = snprintf(text, sizeof text, "[DAILY]\r\nDL=%lu\r\n", total + kb);
        if (write(out, text, (size_t)n) != n) { /* measured, not judged */ }
        if (flush) fsync(out);
        close(out);
        rename(temp, path);
        if (flush) {                                                 /* the rename, on disk */
            snprintf(path, sizeof path, "%s/Daily_IP_Stat", cwd);
            int dir = open(path, O_RDONLY | O_DIRECTORY);
            if (dir >= 0) { fsync(dir); close(dir); }
        }
    }
    if (lock >= 0) close(lock);
    return 0;
}
