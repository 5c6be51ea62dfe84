// The whole run on arbitrary arguments (one per line of the input), in a
// scratch folder that holds the settings, the statistics and the server's
// "output" folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gate/run.h"

namespace {

char g_dir[] = "/tmp/ipdl-run-fuzz-XXXXXX";

void prepare_folder() {
    if (!mkdtemp(g_dir) || chdir(g_dir) != 0) abort();
    FILE* settings = fopen("IpDailyLim.ini", "wb");
    if (!settings) abort();
    fprintf(settings, "[SETUP]\r\nDAILY_KB=64\r\nTOVRIKPATH=%s\r\n", g_dir);
    fclose(settings);
    mkdir("output", 0755);
    FILE* f = fopen("f", "wb");
    if (!f) abort();
    for (int i = 0; i < 20 * 1024; ++i) fputc('x', f);
    fclose(f);
}

void remove_folder() {
    char command[sizeof g_dir + 16];
    snprintf(command, sizeof command, "rm -rf '%s'", g_dir);
    (void)system(command);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepare_folder();
    atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned runs = 0;
    if (++runs % 2000 == 0) (void)system("rm -rf Daily_IP_Stat output/*");  // keep the folder small

    char text[2048];
    if (size >= sizeof text) return 0;
    memcpy(text, data, size);
    text[size] = '\0';
    char program[] = "IpDailyLim";
    char* argv[10] = {program};
    int argc = 1;
    for (char* p = text; argc < 9;) {
        argv[argc++] = p;
        char* nl = strchr(p, '\n');
        if (!nl) break;
        *nl = '\0';
        p = nl + 1;
    }
    argv[argc] = nullptr;
    if (gate_main(argc, argv) != 0) abort();
    return 0;
}
