#pragma once
// The local test site (nginx, and vsftpd when asked) started for one test on free loopback
// ports in a directory of its own, through scripts/testsite, and stopped when destroyed.
#include "LoopbackServer.h"

#include <string>
#include <vector>

namespace testsupport {

// One request as nginx logged it.
struct AccessEntry {
    std::string method; // "GET"
    std::string target; // "/10MiB.bin?x=1"
    int status = 0;
    unsigned long long bytes = 0; // body bytes sent
    std::string range;            // the request's Range header, empty when none
};

// The requests of an access log whose lines read
//   ADDR [TIME] "METHOD TARGET VERSION" STATUS BYTES range="RANGE" ...
// (BYTES "-" counts as 0, RANGE "-" as none), in order. Other lines are skipped.
std::vector<AccessEntry> ParseAccessLog(const std::string& text);

class TestSite {
public:
    explicit TestSite(bool fFtp = false);
    ~TestSite();
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    // False when the site did not start; Log() says why.
    bool Ok() const { return m_fOk; }
    const std::string& Log() const { return m_strLog; }

    int HttpPort() const { return m_nHttpPort; }
    int FtpPort() const { return m_nFtpPort; }
    const std::string& Dir() const { return m_strDir; }
    std::string HttpUrl(const std::string& path) const;
    std::string FtpUrl(const std::string& path) const;

    // The requests nginx has logged so far, in order.
    std::vector<AccessEntry> AccessLog() const;

    // The whole text of a log file under the site's logs/ folder ("access.log", "vsftpd.log").
    std::string ReadLog(const std::string& name) const;

private:
    std::string command(const std::string& verb) const;

    bool m_fOk = false;
    bool m_fFtp;
    int m_nHttpPort = 0;
    int m_nFtpPort = 0;
    int m_nPasvFirst = 0;
    std::string m_strDir;
    std::string m_strLog;
};

} // namespace testsupport
