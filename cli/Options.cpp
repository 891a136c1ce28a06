/*
 * Turns the command line into filled options plus a status that tells the caller to go on or exit,
 * and tests in advance that the metrics file can be created. parseArgs drives getopt_long: an
 * option it recognises goes through takeOption, one it refuses through optionError, and
 * operandsError judges the whole only after the loop, because it needs the final flags and the
 * final optind. These helpers report through a message, where an empty string means no fault, and
 * the first message ends parsing with EXIT_USAGE. parseArgs hands that message back without
 * printing it, whereas checkMetricsFile writes its own line to stderr.
 */
#include "cli/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The help text and the --runs error message spell this limit out as 100, so all three change
// together.
constexpr int MAX_RUNS = 100;

void usage(std::FILE* out) {
    std::fputs(
        "usage: veltrano-cli [OPTION]... URL\n"
        "Measures the download throughput of one HTTP, HTTPS or FTP URL over parallel byte "
        "ranges.\n"
        "      --json                print one JSON report on stdout instead of text\n"
        "      --csv                 print a CSV header and a line per run instead of text\n"
        "      --connections=N       plan the test for N connections, 1 to 10 (default 10)\n"
        "      --runs=N              run N tests one after another, then their summary\n"
        "      --duration=SECONDS    end each test after SECONDS of counting, with its rate\n"
        "  -m, --timeout=SECONDS     fail a test that has not completed after SECONDS\n"
        "      --probe-timeout=SECONDS  fail the size probe after SECONDS without an answer\n"
        "                            (default 15)\n"
        "      --progress            show the progress also when stderr is no terminal\n"
        "  -q, --quiet               print the result alone: no progress, no warnings\n"
        "      --metrics-file=PATH   write OpenMetrics text to PATH (- for stdout)\n"
        "      --no-latency          no round trips to the server, idle and under load\n"
        "      --cacert=FILE         trust the CAs of this PEM bundle for HTTPS\n"
        "  -k, --insecure            no certificate checks for HTTPS\n"
        "  -4, --ipv4                connect over IPv4 only\n"
        "  -6, --ipv6                connect over IPv6 only\n"
        "      --interface=NAME      bind every connection to this interface or address\n"
        "  -H, --header=LINE         send \"Name: value\" with every HTTP(S) request\n"
        "  -h, --help                print this help and exit\n"
        "  -V, --version             print the version and exit\n"
        "HTTPS certificates are verified against the system's CA store, or the bundle named\n"
        "by --cacert, CURL_CA_BUNDLE or SSL_CERT_FILE (in that order).\n"
        "Exit status: 0 completed (or ended by --duration), 1 refused, 2 usage (also a\n"
        "metrics file that cannot be written, found before any test), 3 timed out,\n"
        "4 incomplete (every connection ended short of the size, or --duration counted\n"
        "nothing), 5 the metrics file could not be written after the tests (whatever\n"
        "their outcome), 130 interrupted; with --runs, the first run's status that is not 0.\n",
        out);
}

// A number of seconds above 0 from text, or false.
bool parseSeconds(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    // strtod also reads "inf" and "nan" and turns "1e999" into infinity: isfinite refuses
    // infinity, and value > 0 is false for NaN. The checks on end refuse empty text and leftovers
    // such as the s in "5s". By then value has been overwritten, even when the result is false.
    return end != text && *end == '\0' && value > 0 && std::isfinite(value);
}

// A whole number from low to high from text, or false.
bool parseCount(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    // A number too large for long comes back clamped to LONG_MAX or LONG_MIN, which the range
    // check below refuses, so errno need not be read. Unlike parseSeconds, a failure leaves value
    // untouched.
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high)
        return false;
    value = static_cast<int>(n);
    return true;
}

enum {
    // Starts above every single-byte character, so an option without a short form cannot collide
    // with a letter such as 'm'. optionError relies on this too when it compares optopt with
    // OPT_JSON.
    OPT_JSON = 256,
    OPT_CSV,
    OPT_CONNECTIONS,
    OPT_RUNS,
    OPT_DURATION,
    OPT_METRICS,
    OPT_CACERT,
    OPT_PROBE_TIMEOUT,
    OPT_PROGRESS,
    OPT_INTERFACE,
    OPT_NO_LATENCY,
};
// The null flag pointers make getopt_long return the last field, so "--timeout" and "-m" both
// arrive as 'm'. The all-null entry ends the table for getopt_long and for the loops in nameOf and
// prefixedOptions.
const option LONG_OPTIONS[] = {
    {"json", no_argument, nullptr, OPT_JSON},
    {"csv", no_argument, nullptr, OPT_CSV},
    {"connections", required_argument, nullptr, OPT_CONNECTIONS},
    {"runs", required_argument, nullptr, OPT_RUNS},
    {"duration", required_argument, nullptr, OPT_DURATION},
    {"timeout", required_argument, nullptr, 'm'},
    {"probe-timeout", required_argument, nullptr, OPT_PROBE_TIMEOUT},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"quiet", no_argument, nullptr, 'q'},
    {"metrics-file", required_argument, nullptr, OPT_METRICS},
    {"cacert", required_argument, nullptr, OPT_CACERT},
    {"no-latency", no_argument, nullptr, OPT_NO_LATENCY},
    {"insecure", no_argument, nullptr, 'k'},
    {"ipv4", no_argument, nullptr, '4'},
    {"ipv6", no_argument, nullptr, '6'},
    {"interface", required_argument, nullptr, OPT_INTERFACE},
    {"header", required_argument, nullptr, 'H'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The long name of an option ("--timeout"), or its short one ("-m") when it has none.
std::string nameOf(int val) {
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o)
        if (o->val == val)
            return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(val);
}

// What is wrong with a header line given with -H, or "".
std::string headerError(const std::string& line) {
    const size_t colon = line.find(':');
    // Without a space or tab find_first_of gives npos, which is never below colon, so only blanks
    // before the colon count: "X Y: 1" fails with 1 < 3, while "X: a b" passes with 2 > 1. An
    // empty value, as in "X:", is accepted. A line break is refused because it would split the
    // text into several header lines.
    if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t", 0) < colon ||
        line.find_first_of("\r\n") != std::string::npos)
        return "--header needs \"Name: value\" on one line, not " + line;
    const std::string name = line.substr(0, colon);
    // Header names are case-insensitive in HTTP, so "range: bytes=0-1" is refused like "Range".
    for (const char* own : {"Range", "Host", "Content-Length"})
        if (::strcasecmp(name.c_str(), own) == 0)
            return "--header cannot set " + name + ": the test sets it itself";
    return "";
}

// The long options that begin with prefix, as "--a, --b", when more than one does.
std::string prefixedOptions(const std::string& prefix) {
    std::string names;
    int n = 0;
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (prefix.empty() || std::strncmp(o->name, prefix.c_str(), prefix.size()) != 0)
            continue;
        names += std::string(n++ == 0 ? "" : " or ") + "--" + o->name;
    }
    // A single match is no ambiguity, hence the empty result. For "pro" the table order gives
    // "--probe-timeout or --progress"; for "prog" only one name fits and nothing is returned.
    return n > 1 ? names : "";
}

// Stores option c, with its value when it takes one. False, with error, for a value it
// does not take.
bool takeOption(int c, const char* value, Options& options, std::string& error) {
    // The options without a value: each sets its flag.
    struct Flag {
        int c;
        // A pointer to member lets one loop set any of the flags. fValue is needed because
        // --no-latency clears a flag that the others' pattern would set.
        bool Options::*pFlag;
        bool fValue;
    };
    static constexpr Flag FLAGS[] = {
        {OPT_JSON, &Options::fJson, true},         {OPT_CSV, &Options::fCsv, true},
        {OPT_PROGRESS, &Options::fProgress, true}, {'q', &Options::fQuiet, true},
        {'k', &Options::fInsecure, true},          {OPT_NO_LATENCY, &Options::fLatency, false},
    };
    // There is no early return: a flag option goes on into the switch, matches no case there and
    // ends in default.
    for (const Flag& flag : FLAGS)
        if (flag.c == c)
            options.*flag.pFlag = flag.fValue;
    switch (c) {
    case OPT_CONNECTIONS:
        if (!parseCount(value, 1, MAX_SEGMENTS, options.nConnections))
            error = std::string("--connections needs a number from 1 to 10, not ") + value;
        break;
    case OPT_RUNS:
        if (!parseCount(value, 1, MAX_RUNS, options.nRuns))
            error = std::string("--runs needs a number from 1 to 100, not ") + value;
        break;
    case OPT_DURATION:
    case OPT_PROBE_TIMEOUT:
    case 'm':
        // The nested conditional selects a field, not a copy, so parseSeconds writes straight into
        // options. A refused value may therefore already be stored, which is harmless only while
        // the caller stops on false.
        if (!parseSeconds(value, c == 'm'            ? options.dTimeoutSeconds
                                 : c == OPT_DURATION ? options.dDurationSeconds
                                                     : options.dProbeTimeoutSeconds))
            error = nameOf(c) + " needs a number of seconds above 0, not " + value;
        break;
    case OPT_METRICS:
    case OPT_CACERT:
        if (*value == '\0')
            error = nameOf(c) + " needs a file";
        else
            (c == OPT_METRICS ? options.pszMetricsFile : options.pszCaFile) = value;
        break;
    case '4':
    case '6':
        // The two families share one field, so with "-4 -6" the later one wins.
        options.net.eFamily = c == '4' ? IpFamily::V4 : IpFamily::V6;
        break;
    case OPT_INTERFACE:
        if (!InterfaceExists(value))
            error = std::string("--interface: this machine has no interface or address ") + value;
        else
            options.net.strInterface = value;
        break;
    case 'H':
        error = headerError(value);
        // Repeated -H options add up, in the order given.
        if (error.empty())
            options.net.headers.emplace_back(value);
        break;
    default:
        break;
    }
    // error must be empty on entry, since any text left in it would make a valid option fail.
    // parseArgs ensures this by testing it before the call.
    return error.empty();
}

// What is wrong with the argument getopt_long did not take (it returned c, ':' or '?', for
// the argument before optind).
std::string optionError(int c, char** argv) {
    const std::string arg = argv[optind - 1];
    const bool fLong = arg.rfind("--", 0) == 0;
    if (c == ':') {
        // Named as it was written: "-m", or "--timeout" (also for a prefix, "--time").
        return (fLong ? nameOf(optopt) : std::string("-") + static_cast<char>(optopt)) +
               (optopt == OPT_CACERT || optopt == OPT_METRICS     ? " needs a file"
                : optopt == OPT_CONNECTIONS || optopt == OPT_RUNS ? " needs a number"
                : optopt == OPT_INTERFACE                         ? " needs a name or address"
                : optopt == 'H'                                   ? " needs a header line"
                                                                  : " needs a number of seconds");
    }
    // getopt_long sets optopt to the option's value when a long option without an argument is
    // given one: "--quiet=1" arrives as 'q' and is reported as "--quiet takes no value". The test
    // for 0 must precede strchr, which would otherwise find the string's terminating null. fLong
    // keeps the letters apart from short options.
    if (optopt >= OPT_JSON || (optopt != 0 && std::strchr("khq46V", optopt) != nullptr && fLong))
        return nameOf(optopt) + " takes no value";
    if (optopt != 0)
        return std::string("unknown option -") + static_cast<char>(optopt);
    // An optopt of 0 means a long name that is unknown or fits several options. The value is cut
    // off before matching, so "--c=3" becomes "--c" and lists --csv, --connections and --cacert.
    const std::string name = arg.substr(0, arg.find('='));
    if (const std::string candidates = prefixedOptions(name.substr(2));
        fLong && !candidates.empty())
        return "ambiguous option " + name + ": " + candidates;
    return "unknown option " + name;
}

// What is wrong with the arguments as a whole once the options are read, or "".
std::string operandsError(int argc, const Options& options) {
    // getopt_long by default moves operands behind the options, so optind now marks the first
    // operand even if the URL was written before them.
    if (optind == argc)
        return "no URL given";
    if (optind + 1 != argc)
        return "one URL at a time";
    if (options.fJson && options.fCsv)
        return "--json and --csv exclude each other";
    if (options.pszMetricsFile != nullptr && std::strcmp(options.pszMetricsFile, "-") == 0 &&
        (options.fJson || options.fCsv))
        return "--metrics-file - takes stdout, which --json and --csv print on";
    return "";
}

} // namespace

// Returns CONTINUE when a test should run, EXIT_COMPLETED after printing the help or version, or
// EXIT_USAGE with the reason in error. error must come in empty. Arguments are handled in order,
// so "-h" ahead of a bad option still prints the help.
int parseArgs(int argc, char** argv, Options& options, std::string& error) {
    // Silences getopt's own messages, as optionError words them instead.
    opterr = 0;
    optind = 1;
    // The leading colon makes a missing value return ':' rather than '?', which lets optionError
    // tell the two apart.
    for (int c; (c = getopt_long(argc, argv, ":m:H:kq46hV", LONG_OPTIONS, nullptr)) != -1;) {
        if (c == 'h') {
            usage(stdout);
            return EXIT_COMPLETED;
        }
        if (c == 'V') {
            std::printf("veltrano-cli %s\n", VELTRANO_VERSION);
            return EXIT_COMPLETED;
        }
        if (c == ':' || c == '?')
            error = optionError(c, argv);
        // The order matters: after ':' or '?' error is already filled, so takeOption never sees
        // those codes.
        if (!error.empty() || !takeOption(c, optarg, options, error))
            return EXIT_USAGE;
    }
    error = operandsError(argc, options);
    if (!error.empty())
        return EXIT_USAGE;
    options.pszUrl = argv[optind];
    return CONTINUE;
}

// Whether the metrics file can be written, asked before any test runs, so that a run whose
// result would be lost measures nothing: its folder must take a new file (one is made there
// and removed), and the path must not name a folder. Returns CONTINUE, or EXIT_USAGE after a
// line on stderr saying why not. "-" (stdout) and no metrics file always continue.
int checkMetricsFile(const Options& options) {
    const char* pszPath = options.pszMetricsFile;
    if (pszPath == nullptr || std::strcmp(pszPath, "-") == 0)
        return CONTINUE;
    const std::filesystem::path path(pszPath);
    int nError = 0;
    struct stat st {};
    // A path ending in a slash, such as "out/", has no filename and is refused even if nothing
    // exists there. A failing stat is no error here, because the file may not exist yet.
    if (!path.has_filename() || (::stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode))) {
        nError = EISDIR;
    } else {
        // A bare name such as "m.txt" has no parent path, so the current folder is tried.
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
        std::string probe = (folder / ".veltrano-cli-check.XXXXXX").string();
        // Creating a real file also reveals a missing folder or a read-only file system, which
        // permission bits would not. mkstemp replaces the X characters in place, so probe then
        // holds the name to unlink. An existing metrics file is neither opened nor changed.
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            nError = errno;
        } else {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    if (nError == 0)
        return CONTINUE;
    std::fprintf(stderr, "veltrano-cli: cannot write the metrics file %s: %s\n", pszPath,
                 std::strerror(nError));
    return EXIT_USAGE;
}
