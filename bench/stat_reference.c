/* The floor for IpDailyStat's views: a bare program that lists the
 * statistics folder and reads the files a view reads, and does nothing else.
 *   stat_reference list DIR               lists the folder
 *   stat_reference read DIR FIRST LAST    lists it and reads every
 *                                         "IPS-...-DATE.ini" of FIRST..LAST
 *                                         (dates as YYYY-MM-DD) */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    int reading = strcmp(argv[1], "read") == 0;
    if (reading && argc < 5) return 2;
    DIR *d = opendir(argv[2]);
    if (!d) return 1;
    char path[4096], buf[4096];
    unsigned long listed = 0, read_files = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        ++listed;
        if (!reading) continue;
        size_t n = strlen(e->d_name);
        if (n < 20 || strncmp(e->d_name, "IPS-", 4) != 0 || strcmp(e->d_name + n - 4, ".ini") != 0) continue;
        const char *date = e->d_name + n - 14;
        if (strncmp(date, argv[3], 10) < 0 || strncmp(date, argv[4], 10) > 0) continue;
        snprintf(path, sizeof path, "%s/%s", argv[2], e->d_name);
        int fd = open(path, O_RDONLY);
        if (fd < 0) continue;
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
        ++read_files;
    }
    closedir(d);
    printf("%lu listed, %lu read\n", listed, read_files);
    return 0;
}
