#pragma once
// Servers that users meet, from Debian's packages, run for one test on 127.0.0.1: apache2,
// lighttpd, nginx, busybox httpd, mini-httpd, webfsd and civetweb for HTTP, tinyproxy and squid
// as HTTP proxies, vsftpd and pyftpdlib for FTP. Each runs with a configuration, root,
// ports and logs of its own in a temporary directory (the system's configuration is never
// read or touched) and is stopped by its PID when the object goes. Their logs are read back as
// requests (HTTP) or as sessions of commands, replies and transfers (FTP).
#include "ServerProcess.h"
#include "TestSite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One command of an FTP session and the first reply the server logged after it.
struct FtpExchange {
    std::string command; // as the client sent it: "rest 1165084"
    std::string reply;   // "350 Restart position accepted (1165084)."
};

// One retrieval as the server logged it at its end.
struct FtpTransfer {
    std::string path;             // as the client sees it: "/pub/10MiB.bin"
    unsigned long long bytes = 0; // bytes the server sent
    bool completed = false;       // the whole rest of the file was sent
};

// What one control connection did, as the server logged it.
struct FtpSession {
    std::vector<FtpExchange> exchanges;
    std::vector<FtpTransfer> transfers;
};

// vsftpd's log with log_ftp_protocol=YES and xferlog_std_format=NO, one session per [pid N].
std::vector<FtpSession> ParseVsftpdLog(const std::string& text);
// The log of tests/support/pyftpdlib_server.py, one session per client address and port;
// transfer paths are given relative to root.
std::vector<FtpSession> ParsePyftpdlibLog(const std::string& text, const std::string& root);

class InteropServer {
public:
    enum class Kind {
        APACHE2,
        LIGHTTPD,
        VSFTPD,
        PYFTPDLIB,
        NGINX,
        BUSYBOX,
        MINI_HTTPD,
        WEBFSD,
        CIVETWEB,
        TINYPROXY, // a proxy: forwards to whatever server the client names
        SQUID,     // a proxy, caching nothing
    };

    explicit InteropServer(Kind kind);
    ~InteropServer();
    InteropServer(const InteropServer&) = delete;
    InteropServer& operator=(const InteropServer&) = delete;

    static const char* Name(Kind kind);
    bool IsFtp() const { return m_kind == Kind::VSFTPD || m_kind == Kind::PYFTPDLIB; }
    bool IsProxy() const { return m_kind == Kind::TINYPROXY || m_kind == Kind::SQUID; }

    // nginx: directives added to its http block and to its server block. Call before Start.
    void SetNginxDirectives(std::string strHttp, std::string strServer);
    // vsftpd: lines added to its configuration ("max_per_ip=4\n"). Call before Start.
    void SetVsftpdOptions(std::string strLines);

    // A proxy's address for http_proxy: "http://127.0.0.1:PORT".
    std::string ProxyUrl() const;

    // The whole text of the server's log (its access log, or its output where it logs there).
    std::string LogText() const;

    // Empty when the server can run here; otherwise why not (its program is missing, or it
    // needs root), for the test to skip with.
    std::string Unavailable() const;

    // A file at path under the server's root ("pub/f.bin"), readable by everyone; its byte i
    // is PatternByte(i), or zero in a sparse file. Call before Start.
    void AddFile(const std::string& path, std::uint64_t size, bool fSparse = false);

    // apache2, lighttpd and nginx: serve over TLS (https) with this certificate and key (PEM
    // files). Call before Start.
    void UseTls(std::string certFile, std::string keyFile);
    bool IsTls() const { return !m_strCertFile.empty(); }

    // Writes the configuration and starts the server on a free port; true once it accepts
    // connections. Diagnostics() says why not.
    bool Start();
    std::string Diagnostics() const;

    // The URL of a file added with AddFile ("pub/f.bin").
    std::string Url(const std::string& path) const;

    // The size of the server's log so far: a mark to read what was logged after it.
    std::uint64_t LogMark() const;
    // HTTP: the requests logged after the mark.
    std::vector<AccessEntry> Requests(std::uint64_t mark = 0) const;
    // FTP: the sessions that logged something after the mark.
    std::vector<FtpSession> Sessions(std::uint64_t mark = 0) const;

private:
    std::string logPath() const;
    std::vector<std::string> writeConfig() const;

    Kind m_kind;
    std::string m_dir;
    std::string m_strNginxHttp;
    std::string m_strVsftpdOptions;
    std::string m_strNginxServer;
    int m_nPort = 0;
    std::string m_strCertFile;
    std::string m_strKeyFile;
    ServerProcess m_process;
};

} // namespace testsupport
