// veltrano-cli: one throughput test of one URL from a terminal, on the window's engine.
#include "engine/Downloader.h"
#include "engine/HttpDownloader.h"
#include "engine/Progress.h"
#include "platform/base/TickCount.h"
#include "platform/inet/InternetException.h"
#include "platform/inet/Url.h"

#if __has_include("engine/FtpDownloader.h")
#include "engine/FtpDownloader.h"
#define VELTRANO_HAVE_FTP 1
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

enum ExitCode { EXIT_COMPLETED = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2, EXIT_TIMED_OUT = 3 };
constexpr int EXIT_INTERRUPTED = 130;
constexpr DWORD PROGRESS_INTERVAL_MS = 300;
constexpr auto COMPLETION_POLL = std::chrono::milliseconds(5);

std::atomic<bool> g_fInterrupted{false};

void onSignal(int) {
    g_fInterrupted = true;
}

struct Options {
    bool fJson = false;
    double dTimeoutSeconds = 0; // 0: none
    const char* pszUrl = nullptr;
};

void usage(std::FILE* out) {
    std::fputs("usage: veltrano-cli [--json] [--timeout SECONDS] URL\n"
               "Measures the download throughput of one HTTP or FTP URL with ten parallel\n"
               "byte ranges. Exit status: 0 completed, 1 refused, 2 usage, 3 timed out,\n"
               "130 interrupted.\n",
               out);
}

// Reads the arguments; returns what is wrong with them, or an empty text.
std::string parseArgs(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--json") == 0) {
            options.fJson = true;
        } else if (std::strcmp(arg, "--timeout") == 0) {
            if (i + 1 == argc)
                return "--timeout needs a number of seconds";
            char* end = nullptr;
            options.dTimeoutSeconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(options.dTimeoutSeconds > 0))
                return std::string("--timeout needs a number of seconds above 0, not ") + argv[i];
        } else if (std::strcmp(arg, "--") == 0 && i + 1 == argc - 1) {
            options.pszUrl = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return std::string("unknown option ") + arg;
        } else if (options.pszUrl == nullptr) {
            options.pszUrl = arg;
        } else {
            return "one URL at a time";
        }
    }
    return options.pszUrl != nullptr ? "" : "no URL given";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct Result {
    std::string strError; // empty when the test ran
    DWORD dwSize = 0;
    DWORD dwReceived = 0;
    DWORD dwElapsedMs = 0;
    int nSegments = 0;
    bool fCompleted = false;
};

void printJson(const Options& options, const Result& r) {
    const double seconds = r.dwElapsedMs / 1000.0;
    const double bits = static_cast<double>(r.dwReceived) * 8.0;
    const double mbps = seconds > 0 ? bits / seconds / 1048576.0 : 0.0;
    const double mbitps = seconds > 0 ? bits / seconds / 1e6 : 0.0;
    std::printf("{\"url\":%s,", jsonString(MaskUrlPassword(options.pszUrl)).c_str());
    if (!r.strError.empty())
        std::printf("\"error\":%s,", jsonString(r.strError).c_str());
    std::printf("\"size\":%u,\"bytes\":%u,\"seconds\":%.3f,\"throughput_mibit_s\":%.2f,"
                "\"throughput_mbit_s\":%.2f,\"segments\":%d,\"completed\":%s}\n",
                r.dwSize, r.dwReceived, seconds, mbps, mbitps, r.nSegments,
                r.fCompleted ? "true" : "false");
}

int refuse(const Options& options, const char* pszMessage) {
    std::fprintf(stderr, "%s\n", pszMessage);
    if (options.fJson) {
        Result r;
        r.strError = pszMessage;
        printJson(options, r);
    }
    return EXIT_REFUSED;
}

// Shows one tick's figures on stderr: rewritten in place on a terminal, a line otherwise.
void showProgress(bool fTerminal, const ProgressFigures& f) {
    const std::string line = FormatThroughput(f.fThroughput) + "  " +
                             FormatProgress(f.dReceivedMB, f.dTotalMB, f.fPercent) + "  " +
                             FormatElapsed(f.fSeconds);
    if (fTerminal)
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return EXIT_COMPLETED;
    }
    if (const std::string error = parseArgs(argc, argv, options); !error.empty()) {
        std::fprintf(stderr, "veltrano-cli: %s\n", error.c_str());
        usage(stderr);
        return EXIT_USAGE;
    }

    UrlParts parts;
    ParseUrl(options.pszUrl, parts);
    std::unique_ptr<CDownloader> pDownloader;
    if (parts.strServer.empty())
        return refuse(options, "Invalid URL");
    if (parts.dwServiceType == INTERNET_SERVICE_HTTP) {
        pDownloader = std::make_unique<CHttpDownloader>(options.pszUrl);
    } else if (parts.dwServiceType == INTERNET_SERVICE_FTP) {
#ifdef VELTRANO_HAVE_FTP
        pDownloader = std::make_unique<CFtpDownloader>(options.pszUrl);
#else
        return refuse(options, "FTP URLs are not supported by this build");
#endif
    } else {
        return refuse(options, "It is not an valid URL");
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The clock starts before the size probe: the workers start counting inside Start, and a
    // clock started after it would credit their first bytes to no time at all.
    const DWORD dwStartTick = GetTickCount();
    Result r;
    // Start probes the size and launches the workers; against a server that stalls it blocks
    // up to the client's limits (tens of seconds). It runs on a thread of its own so that
    // Ctrl-C and --timeout end the program at once meanwhile: the process then exits without
    // waiting for it, which closes every connection.
    enum class Outcome { RUNNING, STARTED, REFUSED, FAILED };
    std::atomic<Outcome> outcome{Outcome::RUNNING};
    std::string strFailure;
    std::thread starter([&] {
        Outcome result = Outcome::STARTED;
        try {
            r.dwSize = pDownloader->Start();
        } catch (const char*) {
            result = Outcome::REFUSED;
        } catch (const std::exception& e) {
            // A segment's connection failed after the probe succeeded (a server that limits
            // log-ons, for instance): the test cannot reach its total.
            strFailure = e.what();
            result = Outcome::FAILED;
        } catch (...) {
            strFailure = "The test could not be started";
            result = Outcome::FAILED;
        }
        outcome = result;
    });
    while (outcome == Outcome::RUNNING) {
        const DWORD dwElapsed = GetTickCount() - dwStartTick;
        const bool fTimedOut =
            options.dTimeoutSeconds > 0 && dwElapsed >= options.dTimeoutSeconds * 1000.0;
        if (g_fInterrupted || fTimedOut) {
            std::fprintf(stderr, "%s\n",
                         fTimedOut ? "Timed out before the test started" : "Stopped");
            if (options.fJson) {
                r.strError = fTimedOut ? "timed out" : "stopped";
                r.dwElapsedMs = dwElapsed;
                printJson(options, r);
            }
            std::fflush(nullptr);
            std::_Exit(fTimedOut ? EXIT_TIMED_OUT : EXIT_INTERRUPTED);
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    starter.join();
    if (outcome == Outcome::REFUSED)
        return refuse(options, "Connection refused");
    if (outcome == Outcome::FAILED)
        return refuse(options, strFailure.c_str());
    if (r.dwSize == SIZE_UNKNOWN)
        return refuse(options, "No Content-Length is returned from the server, test skipped");
    r.nSegments = pDownloader->m_nSegments;

    const bool fTerminal = !options.fJson && isatty(STDERR_FILENO) != 0;
    DWORD dwNextTick = PROGRESS_INTERVAL_MS;
    int exitCode = EXIT_COMPLETED;
    for (;;) {
        const DWORD dwElapsed = GetTickCount() - dwStartTick;
        const DWORD dwReceived = pDownloader->m_dwReceived.load();
        if (dwReceived == r.dwSize) {
            r.fCompleted = true;
            r.dwReceived = dwReceived;
            r.dwElapsedMs = dwElapsed;
            break;
        }
        if (g_fInterrupted) {
            exitCode = EXIT_INTERRUPTED;
            r.dwReceived = dwReceived;
            r.dwElapsedMs = dwElapsed;
            break;
        }
        if (options.dTimeoutSeconds > 0 && dwElapsed >= options.dTimeoutSeconds * 1000.0) {
            exitCode = EXIT_TIMED_OUT;
            r.dwReceived = dwReceived;
            r.dwElapsedMs = dwElapsed;
            break;
        }
        if (dwElapsed >= dwNextTick) {
            if (!options.fJson)
                showProgress(fTerminal, ComputeProgress(dwReceived, r.dwSize, dwElapsed));
            dwNextTick = dwElapsed - dwElapsed % PROGRESS_INTERVAL_MS + PROGRESS_INTERVAL_MS;
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    pDownloader.reset(); // stops and joins every worker

    const ProgressFigures f = ComputeProgress(r.dwReceived, r.dwSize, r.dwElapsedMs);
    if (!options.fJson) {
        showProgress(fTerminal, f);
        if (fTerminal)
            std::fputc('\n', stderr);
    }
    if (options.fJson) {
        printJson(options, r);
    } else if (r.fCompleted) {
        std::printf("Download completed\nThroughput: %s\n",
                    FormatThroughput(f.fThroughput).c_str());
    } else if (exitCode == EXIT_TIMED_OUT) {
        std::fprintf(stderr, "Timed out before the test completed\n");
    } else {
        std::fprintf(stderr, "Stopped\n");
    }
    return exitCode;
}
