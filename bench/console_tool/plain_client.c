/* The baseline client: a plain C process that connects once, sends each query with a line feed,
 * reads each reply up to its line feed and writes it to standard output, as the console tool's
 * raw steps do.
 *
 *   plain_client ADDRESS PORT COUNT TEXT
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: plain_client ADDRESS PORT COUNT TEXT\n");
        return 2;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    if (fd < 0 || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        connect(fd, (const struct sockaddr*)&to, sizeof to) != 0) {
        perror("plain_client");
        return 2;
    }
    char query[256];
    const int length = snprintf(query, sizeof query, "%s\n", argv[4]);
    char reply[4096];
    for (long count = atol(argv[3]); count > 0; --count) {
        if (send(fd, query, (size_t)length, 0) != length) {
            return 1;
        }
        size_t have = 0;
        while (have == 0 || reply[have - 1] != '\n') {
            const ssize_t got = recv(fd, reply + have, sizeof reply - have, 0);
            if (got <= 0 || have + (size_t)got >= sizeof reply) {
                return 1;
            }
            have += (size_t)got;
        }
        fwrite(reply, 1, have, stdout);
    }
    close(fd);
    return 0;
}
