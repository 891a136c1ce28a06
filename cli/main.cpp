// veltrano-cli: one throughput test of one URL from a terminal, on the window's engine.
#include "engine/Downloader.h"
#include "engine/FtpDownloader.h"
#include "engine/HttpDownloader.h"
#include "engine/Progress.h"
#include "platform/inet/InternetException.h"
#include "platform/inet/Url.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum ExitCode {
    EXIT_COMPLETED = 0,
    EXIT_REFUSED = 1,
    EXIT_USAGE = 2,
    EXIT_TIMED_OUT = 3,
    EXIT_INCOMPLETE = 4,
};
constexpr int EXIT_INTERRUPTED = 130;
constexpr DWORD PROGRESS_INTERVAL_MS = 300;
constexpr auto COMPLETION_POLL = std::chrono::milliseconds(5);
constexpr double BITS_PER_MIBIT = 1048576.0;
constexpr double BITS_PER_MBIT = 1e6;

std::atomic<bool> g_fInterrupted{false};

void onSignal(int) {
    g_fInterrupted = true;
}

struct Options {
    bool fJson = false;
    double dTimeoutSeconds = 0; // 0: none
    const char* pszUrl = nullptr;
    bool fInsecure = false;          // -k: no certificate checks
    const char* pszCaFile = nullptr; // --cacert
};

void usage(std::FILE* out) {
    std::fputs("usage: veltrano-cli [--json] [--timeout SECONDS] [--cacert FILE] [-k] URL\n"
               "Measures the download throughput of one HTTP, HTTPS or FTP URL with ten\n"
               "parallel byte ranges. HTTPS certificates are verified against the system's CA\n"
               "store, or the CA bundle named by --cacert, CURL_CA_BUNDLE or SSL_CERT_FILE\n"
               "(in that order); -k, --insecure turns verification off.\n"
               "Exit status: 0 completed, 1 refused, 2 usage, 3 timed out,\n"
               "4 incomplete (every connection ended short of the size), 130 interrupted.\n",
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
        } else if (std::strcmp(arg, "-k") == 0 || std::strcmp(arg, "--insecure") == 0) {
            options.fInsecure = true;
        } else if (std::strcmp(arg, "--cacert") == 0) {
            if (i + 1 == argc || argv[i + 1][0] == '\0')
                return "--cacert needs a file";
            options.pszCaFile = argv[++i];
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

// A number with the given decimals, or null when there is none (not finite).
std::string jsonNumber(double value, int nDecimals) {
    if (!std::isfinite(value))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", nDecimals, value);
    return text;
}

// What one segment did, copied from its record while the downloader still exists.
struct SegmentDetail {
    DWORD dwOffset = 0;
    DWORD dwLength = 0;
    DWORD dwCounted = 0;
    SegmentRange eRange = SegmentRange::UNKNOWN;
    SegmentEnd eEnded = SegmentEnd::RUNNING;
    std::string strError;
};

const char* endName(SegmentEnd e) {
    switch (e) {
    case SegmentEnd::COMPLETE:
        return "complete";
    case SegmentEnd::SHORT:
        return "short";
    case SegmentEnd::FAILED:
        return "error";
    case SegmentEnd::RUNNING:
        break;
    }
    return "running";
}

// Everything one run measured. dProbeSeconds counts from the start of the run (just before the
// size probe); dSeconds from the probe's end once it has ended, the figures' clock, and from
// the start of the run for a test refused before that; NaN where the test did not get there.
struct Result {
    std::string strError;      // empty when the test ran to its end
    std::string strCause;      // why the test was refused, when known
    std::string strTlsVersion; // empty: no TLS
    std::string strTlsCipher;
    bool fTlsVerified = true;
    DWORD dwSize = SIZE_UNKNOWN;
    DWORD dwReceived = 0;
    double dSeconds = 0;                   // the test's duration: to its last byte when completed
    double dProbeSeconds = std::nan("");   // to the end of the size probe
    double dSteadyBitsPerS = std::nan(""); // between a tenth and nine tenths of the size
    int nSegments = 0;
    bool fCompleted = false;
    std::vector<SegmentDetail> segments;

    int RangesIgnored() const {
        return static_cast<int>(std::count_if(
            segments.begin(), segments.end(),
            [](auto& s) { return s.dwOffset != 0 && s.eRange == SegmentRange::IGNORED; }));
    }
    int BrokenOff() const {
        return static_cast<int>(std::count_if(
            segments.begin(), segments.end(),
            [](auto& s) {
                return s.eEnded == SegmentEnd::SHORT || s.eEnded == SegmentEnd::FAILED;
            }));
    }
};

double secondsBetween(std::int64_t nsFrom, std::int64_t nsTo) {
    return static_cast<double>(nsTo - nsFrom) / 1e9;
}

// Copies what the downloader knows into r: the probe's end, the steady rate, the segments
// whose records exist. Call only while no other thread changes the record table (after Start
// returned or threw).
void collect(const CDownloader& d, std::int64_t nsStart, Result& r) {
    if (const std::int64_t nsProbe = d.m_nsProbeEnded.load(); nsProbe != 0)
        r.dProbeSeconds = secondsBetween(nsStart, nsProbe);
    const auto& tenth = d.m_marks[CDownloader::MARK_TENTH];
    const auto& nineTenths = d.m_marks[CDownloader::MARK_NINE_TENTHS];
    if (tenth.fReached.load(std::memory_order_acquire) &&
        nineTenths.fReached.load(std::memory_order_acquire) &&
        nineTenths.nsSteady > tenth.nsSteady) {
        r.dSteadyBitsPerS = static_cast<double>(nineTenths.dwCount - tenth.dwCount) * 8.0 /
                            secondsBetween(tenth.nsSteady, nineTenths.nsSteady);
    }
    r.segments.clear();
    for (const auto& pSegment : d.m_pSegments) {
        if (!pSegment)
            continue;
        SegmentDetail s;
        s.dwOffset = pSegment->dwStart;
        s.dwLength = pSegment->dwEnd - pSegment->dwStart;
        s.dwCounted = pSegment->dwReceived.load();
        s.eRange = pSegment->eRange.load();
        s.eEnded = pSegment->eEnded.load(std::memory_order_acquire);
        if (s.eEnded == SegmentEnd::FAILED)
            s.strError = pSegment->strError;
        r.segments.push_back(std::move(s));
    }
}

void printJson(const Options& options, const Result& r) {
    const double bits = static_cast<double>(r.dwReceived) * 8.0;
    const double bitsPerS = r.dSeconds > 0 ? bits / r.dSeconds : 0.0;
    std::string out = "{\"url\":" + jsonString(MaskUrlPassword(options.pszUrl)) + ",";
    if (!r.strError.empty())
        out += "\"error\":" + jsonString(r.strError) + ",";
    if (!r.strCause.empty())
        out += "\"cause\":" + jsonString(r.strCause) + ",";
    const bool fTls = !r.strTlsVersion.empty();
    out += std::string("\"tls_verified\":") +
           (fTls ? (r.fTlsVerified ? "true" : "false") : "null") + ",";
    out += "\"tls_version\":" + (fTls ? jsonString(r.strTlsVersion) : "null") + ",";
    out += "\"tls_cipher\":" + (fTls ? jsonString(r.strTlsCipher) : "null") + ",";
    out +=
        "\"size\":" + (r.dwSize == SIZE_UNKNOWN ? std::string("null") : std::to_string(r.dwSize));
    out += ",\"bytes\":" + std::to_string(r.dwReceived);
    out += ",\"seconds\":" + jsonNumber(r.dSeconds, 6);
    out += ",\"probe_seconds\":" + jsonNumber(r.dProbeSeconds, 6);
    out += ",\"throughput_mibit_s\":" + jsonNumber(bitsPerS / BITS_PER_MIBIT, 2);
    out += ",\"throughput_mbit_s\":" + jsonNumber(bitsPerS / BITS_PER_MBIT, 2);
    out += ",\"steady_mibit_s\":" + jsonNumber(r.dSteadyBitsPerS / BITS_PER_MIBIT, 2);
    out += ",\"steady_mbit_s\":" + jsonNumber(r.dSteadyBitsPerS / BITS_PER_MBIT, 2);
    out += ",\"segments\":" + std::to_string(r.nSegments);
    out += ",\"ranges_ignored\":" + std::to_string(r.RangesIgnored());
    out += ",\"segment_details\":[";
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const SegmentDetail& s = r.segments[i];
        out += i == 0 ? "{" : ",{";
        out += "\"offset\":" + std::to_string(s.dwOffset);
        out += ",\"length\":" + std::to_string(s.dwLength);
        out += ",\"counted\":" + std::to_string(s.dwCounted);
        out +=
            std::string(",\"ranged\":") + (s.eRange == SegmentRange::HONOURED ? "true" : "false");
        out += std::string(",\"ended\":\"") + endName(s.eEnded) + "\"";
        out += ",\"error\":" +
               (s.eEnded == SegmentEnd::FAILED ? jsonString(s.strError) : std::string("null"));
        out += "}";
    }
    out += "],\"completed\":";
    out += r.fCompleted ? "true" : "false";
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

// Says on stderr what makes the figure mean less than it seems: servers that ignored the
// byte ranges, connections that broke off.
void warn(const Result& r) {
    const int nSegments = static_cast<int>(r.segments.size());
    if (!r.strTlsVersion.empty() && !r.fTlsVerified)
        std::fprintf(stderr, "warning: --insecure: the server's certificate was not verified\n");
    if (const int n = r.RangesIgnored(); n > 0)
        std::fprintf(stderr,
                     "warning: the server ignored the byte range on %d of %d connections: each "
                     "of them read from the start of the file\n",
                     n, nSegments);
    if (const int n = r.BrokenOff(); n > 0) {
        std::string strWhy;
        for (const SegmentDetail& s : r.segments) {
            if (s.eEnded == SegmentEnd::FAILED && !s.strError.empty()) {
                strWhy = ": " + s.strError;
                break;
            }
        }
        std::fprintf(stderr, "warning: %d of %d connections broke off before their range ended%s\n",
                     n, nSegments, strWhy.c_str());
    }
}

int refuse(const Options& options, Result r, const std::string& strMessage) {
    std::fprintf(stderr, "%s\n", strMessage.c_str());
    if (!r.strCause.empty())
        std::fprintf(stderr, "cause: %s\n", r.strCause.c_str());
    if (options.fJson) {
        r.strError = strMessage;
        printJson(options, r);
    }
    return EXIT_REFUSED;
}

// The window's figures for dwReceived of dwSize bytes in dSeconds, with the seconds and the
// throughput at the steady clock's precision rather than whole milliseconds.
ProgressFigures figuresAt(DWORD dwReceived, DWORD dwSize, double dSeconds) {
    ProgressFigures f = ComputeProgress(dwReceived, dwSize, static_cast<DWORD>(dSeconds * 1000.0));
    f.fSeconds = static_cast<float>(dSeconds);
    f.fThroughput =
        static_cast<float>(static_cast<double>(dwReceived) * 8.0 / dSeconds / BITS_PER_MIBIT);
    return f;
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

// The CA bundle to trust instead of the system's store, as curl picks it: --cacert, else
// CURL_CA_BUNDLE, else SSL_CERT_FILE; empty for the system's store.
std::string caBundle(const Options& options) {
    if (options.pszCaFile != nullptr)
        return options.pszCaFile;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return "";
}

// The probe's TLS details, when the variant has them.
void collectTls(const CDownloader& d, Result& r) {
    if (const auto* pHttp = dynamic_cast<const CHttpDownloader*>(&d)) {
        r.strTlsVersion = pHttp->m_strTlsVersion;
        r.strTlsCipher = pHttp->m_strTlsCipher;
    }
}

bool everySegmentEnded(const CDownloader& d) {
    for (int i = 0; i < d.m_nSegments; ++i) {
        const auto& pSegment = d.m_pSegments[static_cast<size_t>(i)];
        if (!pSegment || pSegment->eEnded.load(std::memory_order_acquire) == SegmentEnd::RUNNING)
            return false;
    }
    return true;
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
    Result r;
    if (parts.strServer.empty())
        return refuse(options, r, "Invalid URL");
    HttpOptions http;
    http.fAllowHttps = true;
    http.tls.fVerify = !options.fInsecure;
    http.tls.strCaFile = caBundle(options);
    r.fTlsVerified = http.tls.fVerify;
    if (parts.dwServiceType == INTERNET_SERVICE_HTTP ||
        parts.dwServiceType == INTERNET_SERVICE_HTTPS)
        pDownloader = std::make_unique<CHttpDownloader>(options.pszUrl, http);
    else if (parts.dwServiceType == INTERNET_SERVICE_FTP)
        pDownloader = std::make_unique<CFtpDownloader>(options.pszUrl);
    else
        return refuse(options, r, "It is not an valid URL");

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The run's clock starts before the size probe: --timeout and probe_seconds count from
    // here. The figures count from the probe's end (the moment the segments' preparations
    // begin), which the downloader records: the probe's round trips are not the link's rate.
    const std::int64_t nsStart = CDownloader::SteadyNow();
    const auto secondsNow = [&] { return secondsBetween(nsStart, CDownloader::SteadyNow()); };
    const auto timedOut = [&](double dSeconds) {
        return options.dTimeoutSeconds > 0 && dSeconds >= options.dTimeoutSeconds;
    };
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
        const double dSeconds = secondsNow();
        if (g_fInterrupted || timedOut(dSeconds)) {
            const bool fTimedOut = !g_fInterrupted;
            std::fprintf(stderr, "%s\n",
                         fTimedOut ? "Timed out before the test started" : "Stopped");
            if (options.fJson) {
                // Only what the probe published: the record table is still being filled.
                Result early;
                early.strError = fTimedOut ? "timed out" : "stopped";
                early.dSeconds = dSeconds;
                if (const std::int64_t nsProbe = pDownloader->m_nsProbeEnded.load(); nsProbe != 0) {
                    early.dProbeSeconds = secondsBetween(nsStart, nsProbe);
                    early.dwSize = pDownloader->m_dwTotalSize;
                }
                printJson(options, early);
            }
            std::fflush(nullptr);
            std::_Exit(fTimedOut ? EXIT_TIMED_OUT : EXIT_INTERRUPTED);
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    starter.join();
    r.dSeconds = secondsNow();
    if (outcome != Outcome::STARTED || r.dwSize == SIZE_UNKNOWN) {
        // What was known stays in the report: the probe's size and time, opened segments.
        r.dwSize = pDownloader->m_dwTotalSize;
        r.nSegments = pDownloader->m_nSegments;
        collect(*pDownloader, nsStart, r);
        r.dwReceived = pDownloader->m_dwReceived.load();
        r.strCause = pDownloader->m_strCause;
        collectTls(*pDownloader, r);
        if (outcome == Outcome::REFUSED)
            return refuse(options, r, "Connection refused");
        if (outcome == Outcome::FAILED)
            return refuse(options, r, strFailure);
        return refuse(options, r, "No Content-Length is returned from the server, test skipped");
    }
    r.nSegments = pDownloader->m_nSegments;
    collectTls(*pDownloader, r);
    const std::int64_t nsClock = pDownloader->m_nsProbeEnded.load();
    const auto clockNow = [&] { return secondsBetween(nsClock, CDownloader::SteadyNow()); };

    const bool fTerminal = !options.fJson && isatty(STDERR_FILENO) != 0;
    DWORD dwNextTick = PROGRESS_INTERVAL_MS;
    int exitCode = EXIT_COMPLETED;
    for (;;) {
        const double dSeconds = clockNow();
        // Ended workers are looked at before the count: once all have ended the count is final.
        const bool fAllEnded = everySegmentEnded(*pDownloader);
        r.dwReceived = pDownloader->m_dwReceived.load();
        r.dSeconds = dSeconds;
        if (r.dwReceived == r.dwSize) {
            // Timed to the last byte, not to this look at the count.
            const auto& mark = pDownloader->m_marks[CDownloader::MARK_COMPLETE];
            if (mark.fReached.load(std::memory_order_acquire))
                r.dSeconds = secondsBetween(nsClock, mark.nsSteady);
            r.fCompleted = true;
            break;
        }
        if (fAllEnded) {
            exitCode = EXIT_INCOMPLETE;
            r.strError = std::to_string(r.dwReceived) + " of " + std::to_string(r.dwSize) +
                         " bytes arrived: every connection ended before the test completed";
            break;
        }
        if (g_fInterrupted) {
            exitCode = EXIT_INTERRUPTED;
            r.strError = "stopped";
            break;
        }
        if (timedOut(secondsNow())) {
            exitCode = EXIT_TIMED_OUT;
            r.strError = "timed out";
            break;
        }
        const auto dwElapsed = static_cast<DWORD>(dSeconds * 1000.0); // one clock: the test's
        if (dwElapsed >= dwNextTick) {
            if (!options.fJson)
                showProgress(fTerminal, figuresAt(r.dwReceived, r.dwSize, dSeconds));
            dwNextTick = dwElapsed - dwElapsed % PROGRESS_INTERVAL_MS + PROGRESS_INTERVAL_MS;
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    collect(*pDownloader, nsStart, r);
    pDownloader.reset(); // stops and joins every worker

    const ProgressFigures f = figuresAt(r.dwReceived, r.dwSize, r.dSeconds);
    if (options.fJson) {
        printJson(options, r);
        return exitCode;
    }
    showProgress(fTerminal, f);
    if (fTerminal)
        std::fputc('\n', stderr);
    warn(r);
    if (r.fCompleted) {
        std::printf("Download completed\nThroughput: %s\n",
                    FormatThroughput(f.fThroughput).c_str());
        if (!r.strTlsVersion.empty())
            std::printf("TLS: %s, %s, %s\n", r.strTlsVersion.c_str(), r.strTlsCipher.c_str(),
                        r.fTlsVerified ? "certificate verified"
                                       : "certificate NOT verified (--insecure)");
    } else if (exitCode == EXIT_INCOMPLETE) {
        std::fprintf(stderr, "Incomplete: %s\n", r.strError.c_str());
    } else if (exitCode == EXIT_TIMED_OUT) {
        std::fprintf(stderr, "Timed out before the test completed\n");
    } else {
        std::fprintf(stderr, "Stopped\n");
    }
    return exitCode;
}
