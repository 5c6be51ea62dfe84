/* A loopback port in front of a database's, as a network 10 ms away would
 * be: each piece of data waits DELAY_MS before it goes on, either way. It
 * also counts the turns of each connection (a piece from the server after
 * one from the client), so that a run can say whose round trips they were.
 *   delay_proxy TARGET_PORT DELAY_MS PORT_FILE [TURNS_FILE]
 * It prints its own port into PORT_FILE once it listens, and appends one
 * line per connection to TURNS_FILE when the connection ends: the turns. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int target_port;
static int delay_ms;
static const char* turns_file;
static pthread_mutex_t turns_lock = PTHREAD_MUTEX_INITIALIZER;

struct link {
    int client, server;
    pthread_mutex_t lock;
    int last_from_client; /* the direction of the last piece */
    int turns;
    int ends;             /* pumps finished, of two */
};

struct pump {
    struct link* link;
    int from_client;
};

static void wait_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

static void finish(struct link* l) {
    pthread_mutex_lock(&l->lock);
    int last = ++l->ends == 2;
    pthread_mutex_unlock(&l->lock);
    if (!last) return;
    if (turns_file) {
        pthread_mutex_lock(&turns_lock);
        FILE* f = fopen(turns_file, "a");
        if (f) {
            fprintf(f, "%d\n", l->turns);
            fclose(f);
        }
        pthread_mutex_unlock(&turns_lock);
    }
    close(l->client);
    close(l->server);
    free(l);
}

static void* run_pump(void* arg) {
    struct pump p = *(struct pump*)arg;
    free(arg);
    struct link* l = p.link;
    int from = p.from_client ? l->client : l->server, to = p.from_client ? l->server : l->client;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(from, buf, sizeof buf, 0);
        if (n <= 0) break;
        pthread_mutex_lock(&l->lock);
        if (!p.from_client && l->last_from_client) ++l->turns;
        l->last_from_client = p.from_client;
        pthread_mutex_unlock(&l->lock);
        if (delay_ms) wait_ms(delay_ms);
        if (send(to, buf, (size_t)n, MSG_NOSIGNAL) != n) break;
    }
    shutdown(to, SHUT_WR);
    finish(l);
    return NULL;
}

static void start_pump(struct link* l, int from_client) {
    struct pump* p = malloc(sizeof *p);
    pthread_t t;
    p->link = l;
    p->from_client = from_client;
    if (pthread_create(&t, NULL, run_pump, p) != 0) {
        free(p);
        finish(l);
        return;
    }
    pthread_detach(t);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: delay_proxy TARGET_PORT DELAY_MS PORT_FILE [TURNS_FILE]\n");
        return 2;
    }
    target_port = atoi(argv[1]);
    delay_ms = atoi(argv[2]);
    turns_file = argc > 4 ? argv[4] : NULL;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, (struct sockaddr*)&a, &len) != 0) {
        perror("delay_proxy");
        return 1;
    }
    FILE* pf = fopen(argv[3], "w");
    if (!pf) return 1;
    fprintf(pf, "%d\n", ntohs(a.sin_port));
    fclose(pf);
    for (;;) {
        int client = accept(listener, NULL, NULL);
        if (client < 0) continue;
        int server = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in t;
        memset(&t, 0, sizeof t);
        t.sin_family = AF_INET;
        t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        t.sin_port = htons((unsigned short)target_port);
        if (connect(server, (struct sockaddr*)&t, sizeof t) != 0) {
            close(client);
            close(server);
            continue;
        }
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        struct link* l = calloc(1, sizeof *l);
        l->client = client;
        l->server = server;
        pthread_mutex_init(&l->lock, NULL);
        start_pump(l, 1);
        start_pump(l, 0);
    }
}
