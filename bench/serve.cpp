// Runs one of the interop servers (apache2, lighttpd, vsftpd or pyftpdlib) on 127.0.0.1 with a
// sparse test file, for benchmarks written in shell:
//
//   serve SERVER FILE SIZE
//
// It prints the file's URL on a line of its own once the server accepts connections, then
// serves until its standard input ends or it gets SIGTERM or SIGINT, and stops the server
// (by its PID) before it exits. Exit status 2 for bad arguments, 1 when the server cannot run.
#include "InteropServer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_fStop = 0;

void onSignal(int) {
    g_fStop = 1;
}

// Blocks until standard input ends or a stop signal comes.
void waitForEnd() {
    while (!g_fStop) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 200) > 0) {
            char buf[256];
            if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    using testsupport::InteropServer;
    const struct {
        const char* name;
        InteropServer::Kind kind;
    } servers[] = {
        {"apache", InteropServer::Kind::APACHE2},      {"apache2", InteropServer::Kind::APACHE2},
        {"lighttpd", InteropServer::Kind::LIGHTTPD},   {"vsftpd", InteropServer::Kind::VSFTPD},
        {"pyftpdlib", InteropServer::Kind::PYFTPDLIB},
    };
    const auto* chosen =
        argc == 4 ? std::find_if(std::begin(servers), std::end(servers),
                                 [&](const auto& s) { return std::strcmp(s.name, argv[1]) == 0; })
                  : std::end(servers);
    char* end = nullptr;
    const unsigned long long size = argc == 4 ? std::strtoull(argv[3], &end, 10) : 0;
    if (chosen == std::end(servers) || end == argv[3] || *end != '\0' ||
        std::strchr(argv[2], '/') != nullptr) {
        std::fputs("usage: serve apache|lighttpd|vsftpd|pyftpdlib FILE SIZE\n", stderr);
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    InteropServer server(chosen->kind);
    if (const std::string why = server.Unavailable(); !why.empty()) {
        std::fprintf(stderr, "serve: %s\n", why.c_str());
        return 1;
    }
    const std::string path = std::string("pub/") + argv[2];
    server.AddFile(path, size, true);
    if (!server.Start()) {
        std::fprintf(stderr, "serve: %s\n", server.Diagnostics().c_str());
        return 1;
    }
    std::printf("%s\n", server.Url(path).c_str());
    std::fflush(stdout);
    waitForEnd();
    return 0;
}
