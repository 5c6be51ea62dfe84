/* Runs two programs in alternation (A B A B ...), each sample being `runs`
 * starts in a row, and prints one Markdown table row: the median time of a
 * run of A and its spread (10th to 90th percentile of the samples), the
 * median of B, the median ratio A/B taken pair by pair with its spread, and
 * the peak resident memory of one run of A.
 *
 *   driver LABEL PAIRS RUNS A-PROGRAM A-ARGS... -- B-PROGRAM B-ARGS...
 *   driver --fill FOLDER COUNT [DATE] makes COUNT other statistics files
 *                                     (of DATE, YYYY-MM-DD; 2026-01-01 by default)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* Microseconds per run over `runs` starts; *peak_kib gets the largest RSS. */
static double sample(char **argv, int runs, long *peak_kib) {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    double t0 = now_us();
    for (int i = 0; i < runs; ++i) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &quiet, NULL, argv, environ) != 0) {
            perror(argv[0]);
            exit(1);
        }
        int status;
        struct rusage usage;
        wait4(pid, &status, 0, &usage);
        if (usage.ru_maxrss > *peak_kib) *peak_kib = usage.ru_maxrss;
    }
    double per_run = (now_us() - t0) / runs;
    posix_spawn_file_actions_destroy(&quiet);
    return per_run;
}

static int cmp(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double pct(double *v, int n, double p) {
    qsort(v, (size_t)n, sizeof *v, cmp);
    return v[(int)(p * (n - 1) + 0.5)];
}

static int fill(const char *folder, long count, const char *date) {
    char path[4096], text[64];
    for (long i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "%s/IPS-10.%ld.%ld.%ld-%s.ini", folder, (i >> 16) & 255,
                 (i >> 8) & 255, i & 255, date);
        int n = snprintf(text, sizeof text, "[DAILY]\r\nDL=%ld\r\n", i % 128000);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, text, (size_t)n) != n) { perror(path); return 1; }
        close(fd);
    }
    return 0;
}

int main(int argc, char **argv) {
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "--fill") == 0)
        return fill(argv[2], atol(argv[3]), argc == 5 ? argv[4] : "2026-01-01");
    if (argc < 7) {
        fprintf(stderr, "usage: driver LABEL PAIRS RUNS A ARGS... -- B ARGS...\n");
        return 2;
    }
    const char *label = argv[1];
    int pairs = atoi(argv[2]), runs = atoi(argv[3]);
    char **a = argv + 4, **b = NULL;
    for (int i = 4; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) { argv[i] = NULL; b = argv + i + 1; }
    if (!b || !*b || pairs < 1 || pairs > 1000) return 2;

    double *ta = calloc((size_t)pairs, sizeof(double)), *tb = calloc((size_t)pairs, sizeof(double));
    double *ratio = calloc((size_t)pairs, sizeof(double));
    long peak_a = 0, peak_b = 0;
    sample(a, runs / 10 + 1, &peak_a);   /* warm the caches for both */
    sample(b, runs / 10 + 1, &peak_b);
    for (int i = 0; i < pairs; ++i) {
        ta[i] = sample(a, runs, &peak_a);
        tb[i] = sample(b, runs, &peak_b);
        ratio[i] = ta[i] / tb[i];
    }
    double a10 = pct(ta, pairs, 0.1), a50 = pct(ta, pairs, 0.5), a90 = pct(ta, pairs, 0.9);
    double b50 = pct(tb, pairs, 0.5);
    double r10 = pct(ratio, pairs, 0.1), r50 = pct(ratio, pairs, 0.5), r90 = pct(ratio, pairs, 0.9);
    printf("| %s | %.0f | %.0f–%.0f | %.0f | %.2f | %.2f–%.2f | %ld", label, a50, a10, a90, b50, r50, r10, r90, peak_a);
    /* With BENCH_BOTH_PEAKS, B's own peak too: what a library both load takes. */
    if (getenv("BENCH_BOTH_PEAKS")) printf(" (%ld)", peak_b);
    printf(" |\n");
    return 0;
}
