/*
 * Runs a local web server, with FTP when asked, by calling a shell script with a directory and
 * ports that the object picks. The constructor chooses the ports and tries to start up to three
 * times; the destructor stops the site and deletes its files. command() builds the line for both
 * verbs from the members, so a stop always concerns the ports of the latest attempt.
 * ParseAccessLog() turns the log text into entries and serves TlsSite too.
 */
#include "TestSite.h"

#include "Host.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
constexpr int PASV_PORTS = 100;

std::string scriptPath() {
    if (const char* env = std::getenv("VELTRANO_TESTSITE"))
        return env;
    return std::string(VELTRANO_SOURCE_DIR) + "/scripts/testsite";
}
} // namespace

TestSite::TestSite(bool fFtp) : m_fFtp(fFtp) {
    char dirTemplate[] = "/tmp/veltrano-test-XXXXXX";
    // mkdtemp writes the final name into the array, which is why it is no string constant. On
    // failure m_strDir stays empty, and the destructor then has nothing to stop or remove.
    if (::mkdtemp(dirTemplate) == nullptr) {
        m_strLog = "mkdtemp failed";
        return;
    }
    m_strDir = dirTemplate;
    ::chmod(m_strDir.c_str(), 0755); // nginx's workers run as nobody
    // A free port can be taken by another process between the look and the server's bind:
    // try again on other ports before giving up.
    for (int attempt = 0; attempt < 3 && !m_fOk; ++attempt) {
        m_nHttpPort = FreeLoopbackPort();
        // Neither port is bound yet, so the second look could return the first port again.
        do {
            m_nFtpPort = FreeLoopbackPort();
        } while (m_nFtpPort == m_nHttpPort);
        // Passive ports: a block of its own per process and attempt, below the ephemeral
        // range, large enough for ten segments and the sessions of stopped tests closing.
        m_nPasvFirst = 10000 + static_cast<int>((::getpid() * 3 + attempt) % 220) * PASV_PORTS;
        // The log lies beside the directory, not in it, and is appended to, so Log() holds the
        // output of failed attempts as well.
        const int rc = std::system((command("start") + " >>" + m_strDir + ".log 2>&1").c_str());
        m_fOk = rc == 0;
        // Has to run before the next round changes the ports that command() puts in the line.
        if (!m_fOk)
            std::system((command("stop") + " >/dev/null 2>&1").c_str());
    }
    m_strLog = ReadFile(m_strDir + ".log");
}

TestSite::~TestSite() {
    if (m_strDir.empty())
        return;
    std::system((command("stop") + " >/dev/null 2>&1").c_str());
    std::system(("rm -rf '" + m_strDir + "' '" + m_strDir + ".log'").c_str());
}

std::string TestSite::command(const std::string& verb) const {
    std::string cmd = "'" + scriptPath() + "' " + verb + " --dir '" + m_strDir + "' --port " +
                      std::to_string(m_nHttpPort);
    if (m_fFtp)
        cmd += " --ftp-port " + std::to_string(m_nFtpPort) + " --pasv-ports " +
               std::to_string(m_nPasvFirst) + "-" + std::to_string(m_nPasvFirst + PASV_PORTS - 1);
    else
        cmd += " --no-ftp";
    return cmd;
}

std::string TestSite::HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_nHttpPort) + path;
}

std::string TestSite::FtpUrl(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_nFtpPort) + path;
}

std::vector<AccessEntry> ParseAccessLog(const std::string& text) {
    std::vector<AccessEntry> entries;
    std::istringstream log(text);
    std::string line;
    while (std::getline(log, line)) {
        const size_t open = line.find('"');
        // A missing first quote passes npos on to close, so one test skips lines with no quotes
        // and lines with just one.
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        AccessEntry e;
        // The line `... "GET /10MiB.bin HTTP/1.1" 206 100 range="bytes=0-99"` gives GET,
        // /10MiB.bin, 206, 100 and bytes=0-99. The protocol version is left unread.
        std::istringstream request(line.substr(open + 1, close - open - 1));
        request >> e.method >> e.target;
        std::istringstream figures(line.substr(close + 1));
        // A "-" for the bytes fails to convert, and the stream then stores 0.
        figures >> e.status >> e.bytes;
        const size_t range = line.find("range=\"", close);
        if (range != std::string::npos) {
            const size_t end = line.find('"', range + 7);
            // 7 is the length of `range="`. Without a closing quote the count is huge and substr
            // takes the rest of the line.
            e.range = line.substr(range + 7, end - range - 7);
            if (e.range == "-")
                e.range.clear();
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<AccessEntry> TestSite::AccessLog() const {
    return ParseAccessLog(ReadLog("access.log"));
}

std::string TestSite::ReadLog(const std::string& name) const {
    return ReadFile(m_strDir + "/logs/" + name);
}

} // namespace testsupport
