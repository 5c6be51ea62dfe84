/* A farm's load on one database: GATES processes at once, as GATES FTP
 * servers would be, each running the gate again and again in its own folder
 * (FARM/g0, FARM/g1, ...: settings and a 1-KiB file.bin there) for SECONDS,
 * on KEYS keys between them. Prints one Markdown table row: requests a
 * second, the median and the 99th percentile of a request's time (ms), the
 * runs, and the runs that did not end in 0; the row is left open for the
 * caller's own columns.
 *
 *   farm LABEL GATES SECONDS KEYS FARM GATE-PROGRAM [LOADER]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { kMostRuns = 1 << 16 };

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int cmp(const void *a, const void *b) {
    float x = *(const float *)a, y = *(const float *)b;
    return x < y ? -1 : x > y;
}

/* One gate's share: runs until the deadline, writes each run's time (µs, as
 * floats) to FARM/gN/times and the runs that failed to FARM/gN/failed. */
static int one_gate(int n, double deadline, long keys, const char *farm, char **run, int key_at) {
    char dir[4096], key[32], file[4200];
    snprintf(dir, sizeof dir, "%s/g%d", farm, n);
    snprintf(file, sizeof file, "%s/file.bin", dir);
    if (chdir(dir) != 0) { perror(dir); return 1; }
    run[key_at] = key;
    run[key_at + 1] = file;
    static float times[kMostRuns];
    long done = 0, failed = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    /* Gates start on keys of their own and walk through all of them. */
    long k = (long)n * 7919 % keys;
    while (now_us() < deadline && done < kMostRuns) {
        snprintf(key, sizeof key, "10.%ld.%ld.%ld", (k >> 16) & 255, (k >> 8) & 255, k & 255);
        k = (k + 1) % keys;
        double t0 = now_us();
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, run[0], &quiet, NULL, run, environ) != 0) { perror(run[0]); return 1; }
        waitpid(pid, &status, 0);
        times[done++] = (float)(now_us() - t0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    FILE *out = fopen("times", "wb");
    if (!out || fwrite(times, sizeof *times, (size_t)done, out) != (size_t)done || fclose(out) != 0) return 1;
    out = fopen("failed", "w");
    if (!out) return 1;
    fprintf(out, "%ld\n", failed);
    return fclose(out) != 0;
}

int main(int argc, char **argv) {
    if (argc != 7 && argc != 8) {
        fprintf(stderr, "usage: farm LABEL GATES SECONDS KEYS FARM GATE [LOADER]\n");
        return 2;
    }
    const char *label = argv[1], *farm = argv[5];
    int gates = atoi(argv[2]);
    double seconds = atof(argv[3]);
    long keys = atol(argv[4]);
    if (gates < 1 || gates > 1024 || seconds <= 0 || keys < 1) return 2;
    /* [LOADER] GATE 17 KEY FILE unlimited 2 i */
    char *run[10];
    int at = 0;
    if (argc == 8) run[at++] = argv[7];
    run[at++] = argv[6];
    run[at++] = "17";
    int key_at = at;
    at += 2;
    run[at++] = "unlimited";
    run[at++] = "2";
    run[at++] = "i";
    run[at] = NULL;

    double start = now_us(), deadline = start + seconds * 1e6;
    for (int n = 0; n < gates; ++n) {
        pid_t pid = fork();
        if (pid < 0) { perror("fork"); return 1; }
        if (pid == 0) _exit(one_gate(n, deadline, keys, farm, run, key_at));
    }
    int broken = 0, status;
    while (wait(&status) > 0)
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) broken = 1;
    double elapsed = (now_us() - start) / 1e6;
    if (broken) { fprintf(stderr, "farm: a gate's process failed\n"); return 1; }

    float *all = malloc(sizeof(float) * (size_t)kMostRuns * (size_t)gates);
    long count = 0, failed = 0;
    for (int n = 0; n < gates; ++n) {
        char path[4200];
        snprintf(path, sizeof path, "%s/g%d/times", farm, n);
        FILE *in = fopen(path, "rb");
        if (!in) { perror(path); return 1; }
        count += (long)fread(all + count, sizeof *all, kMostRuns, in);
        fclose(in);
        snprintf(path, sizeof path, "%s/g%d/failed", farm, n);
        in = fopen(path, "r");
        long f = 0;
        if (!in || fscanf(in, "%ld", &f) != 1) { perror(path); return 1; }
        fclose(in);
        failed += f;
    }
    if (count == 0) { fprintf(stderr, "farm: no run ended\n"); return 1; }
    qsort(all, (size_t)count, sizeof *all, cmp);
    printf("| %s | %d | %ld | %.0f | %.1f | %.1f | %ld | %ld |", label, gates, keys, count / elapsed,
           all[(count - 1) / 2] / 1e3, all[(long)(0.99 * (count - 1) + 0.5)] / 1e3, count, failed);
    return 0;
}
