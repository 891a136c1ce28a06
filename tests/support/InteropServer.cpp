/*
 * Runs real HTTP, FTP and proxy programs on loopback, each in a temporary folder of its own, and
 * turns their logs into records a test can compare. The constructor makes the folder; files, TLS
 * and extra directives come next, because Start() writes the configuration from them for a port it
 * has just picked and then launches the program. Configuration, served files, logs and pid files
 * share that folder, which the destructor removes after stopping the process. A test takes a log
 * mark, lets its client run and reads back what was logged after the mark.
 */
#include "InteropServer.h"

#include "Host.h"
#include "LoopbackServer.h"
#include "Pattern.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Programs with fixed paths. vsftpd, nginx and Python come from the functions below instead, where
// an environment variable can name another one.
constexpr const char* APACHE2 = "/usr/sbin/apache2";
constexpr const char* APACHE2_MODULES = "/usr/lib/apache2/modules";
constexpr const char* LIGHTTPD = "/usr/sbin/lighttpd";
constexpr const char* LIGHTTPD_OPENSSL = "/usr/lib/lighttpd/mod_openssl.so";
constexpr const char* BUSYBOX = "/usr/bin/busybox";
constexpr const char* MINI_HTTPD = "/usr/sbin/mini_httpd";
constexpr const char* WEBFSD = "/usr/bin/webfsd";
constexpr const char* CIVETWEB = "/usr/bin/civetweb";
constexpr const char* TINYPROXY = "/usr/bin/tinyproxy";
constexpr const char* SQUID = "/usr/sbin/squid";

bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

std::string program(const char* envName, const char* fallback) {
    const char* env = std::getenv(envName);
    // A variable set to an empty string counts as unset. The path is returned unchecked:
    // Unavailable() tests whether it can be run.
    return env != nullptr && *env != '\0' ? env : fallback;
}

// vsftpd as scripts/testsite finds it: $VELTRANO_VSFTPD (scripts/test sets it), else the first
// on PATH, /usr/sbin and /sbin.
std::string vsftpdProgram() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    // Kept when no folder has the program, so that Unavailable() still has a path to name in its
    // message.
    std::string found = "/usr/sbin/vsftpd";
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry is skipped; a shell would take it as the current folder.
        if (!dir.empty() && executable(dir + "/vsftpd")) {
            found = dir + "/vsftpd";
            break;
        }
    }
    // The variable wins even when the search found a program.
    return program("VELTRANO_VSFTPD", found.c_str());
}

std::string nginxProgram() {
    return program("VELTRANO_NGINX", "/usr/sbin/nginx");
}

std::string pythonProgram() {
    return program("VELTRANO_PYTHON", "/usr/bin/python3");
}

std::string pyftpdlibScript() {
    return std::string(VELTRANO_SOURCE_DIR) + "/tests/support/pyftpdlib_server.py";
}

// True when the Python program imports pyftpdlib.
bool hasPyftpdlib() {
    // The quotes keep a path with spaces one shell word. Output is discarded, as only the exit
    // status counts.
    const std::string command = "'" + pythonProgram() + "' -c 'import pyftpdlib' >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    // system() returns -1 when it could not start a child, and a child killed by a signal has no
    // exit status: both count as not installed.
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// The last quoted field of a line that ends in: Client "127.0.0.1", "TEXT"
std::string lastQuoted(const std::string& line) {
    const size_t close = line.rfind('"');
    // Looks for the separator between the two quoted fields, searching back from the last quote,
    // so a reply with quotes of its own, such as 257 "/" is the current directory, stays whole.
    // The test for 0 keeps close - 1 from wrapping.
    const size_t open = close == std::string::npos || close == 0 ? std::string::npos
                                                                 : line.rfind("\", \"", close - 1);
    if (open == std::string::npos)
        return {};
    // The separator (quote, comma, space, quote) is 4 characters long. A line with just the
    // client's address in quotes has none and gave an empty string above.
    return line.substr(open + 4, close - open - 4);
}

// Sessions in the order they first logged something.
class SessionTable {
public:
    // Finds the session of a key or appends a new one. The reference holds only until the next new
    // key, since the vector may then move its elements; the parsers fetch it afresh for each line.
    FtpSession& operator[](const std::string& key) {
        // The current size is the index the new session will get; for a known key try_emplace
        // ignores it and keeps the old index.
        const auto [it, fNew] = m_index.try_emplace(key, m_sessions.size());
        if (fNew)
            m_sessions.emplace_back();
        return m_sessions[it->second];
    }
    // A reply is paired with the latest command of its session that has none yet.
    static void addReply(FtpSession& s, const std::string& reply) {
        // A greeting, which comes before any command, is dropped, and so is a second reply: a
        // retrieval keeps its 150 and not the 226 that follows the data.
        if (!s.exchanges.empty() && s.exchanges.back().reply.empty())
            s.exchanges.back().reply = reply;
    }
    // Call this last: the index still holds positions in the vector that has been moved away.
    std::vector<FtpSession> take() { return std::move(m_sessions); }

private:
    std::map<std::string, size_t> m_index;
    std::vector<FtpSession> m_sessions;
};

} // namespace

// Sessions are told apart by the process id in each line, as the lines of clients connected at the
// same time mix in one log. Any line with a pid opens a session, so a client that only connected
// gives one with no exchanges.
std::vector<FtpSession> ParseVsftpdLog(const std::string& text) {
    // DATE [pid N] [USER] FTP command: Client "127.0.0.1", "rest 1165084"
    // DATE [pid N] [USER] FTP response: Client "127.0.0.1", "350 Restart position accepted
    // (1165084)." DATE [pid N] [USER] OK DOWNLOAD: Client "127.0.0.1", "/pub/f.bin", 1025
    // bytes, 9.1Kbyte/sec DATE [pid N] [USER] FAIL DOWNLOAD: Client "127.0.0.1", "/pub/f.bin",
    // 1179648 bytes, ...
    SessionTable table;
    std::istringstream log(text);
    std::string line;
    while (std::getline(log, line)) {
        const size_t pid = line.find("[pid ");
        // When "[pid " is missing, npos is carried into pidEnd, so the one test below covers both
        // a missing start and a missing bracket.
        const size_t pidEnd = pid == std::string::npos ? pid : line.find(']', pid);
        if (pidEnd == std::string::npos)
            continue;
        // The 5 skips "[pid ": "[pid 41]" gives the key "41".
        FtpSession& s = table[line.substr(pid + 5, pidEnd - pid - 5)];
        if (line.find("FTP command: ", pidEnd) != std::string::npos) {
            // The empty reply marks the exchange as open until addReply() fills it.
            s.exchanges.push_back({lastQuoted(line), ""});
        } else if (line.find("FTP response: ", pidEnd) != std::string::npos) {
            SessionTable::addReply(s, lastQuoted(line));
        } else if (const size_t at = line.find("DOWNLOAD: Client \"", pidEnd);
                   at != std::string::npos) {
            // The path is the second quoted field; the byte count follows it.
            const size_t pathOpen = line.find(", \"", at);
            // The search starts past the opening quote (3 characters: comma, space, quote) and
            // ends at a quote followed by a comma, so a quote inside the path does not cut it
            // short.
            const size_t pathClose =
                pathOpen == std::string::npos ? pathOpen : line.find("\", ", pathOpen + 3);
            if (pathClose == std::string::npos)
                continue;
            FtpTransfer t;
            t.path = line.substr(pathOpen + 3, pathClose - pathOpen - 3);
            // Starts after the closing quote, comma and space; strtoull stops at the first
            // character that is no digit, so "1025 bytes" gives 1025.
            t.bytes = std::strtoull(line.c_str() + pathClose + 3, nullptr, 10);
            // at is the D of DOWNLOAD. The three characters before it are "OK " after a full
            // transfer and "IL " after "FAIL ".
            t.completed = line.compare(at - 3, 3, "OK ") == 0;
            s.transfers.push_back(std::move(t));
        }
    }
    return table.take();
}

// Sessions are told apart by the client's address and port. root is the served folder on disk: it
// is cut from the logged paths so that they read as the client's paths, like those from vsftpd.
std::vector<FtpSession> ParsePyftpdlibLog(const std::string& text, const std::string& root) {
    // 127.0.0.1:40312-[anonymous] <- rest 1165084
    // 127.0.0.1:40312-[anonymous] -> 350 Restarting at position 1165084.
    // 127.0.0.1:40312-[anonymous] RETR /ROOT/pub/f.bin completed=0 bytes=1179648 seconds=0.01
    SessionTable table;
    std::istringstream log(text);
    std::string line;
    while (std::getline(log, line)) {
        const size_t dash = line.find("-[");
        const size_t user = dash == std::string::npos ? dash : line.find("] ", dash);
        // Keeps the lines about a loopback client and passes over the server's own messages.
        if (user == std::string::npos || line.compare(0, 4, "127.") != 0)
            continue;
        // The key ends before the user name, so lines logged under different names on one
        // connection, before and after log-on, land in one session.
        FtpSession& s = table[line.substr(0, dash)];
        const std::string message = line.substr(user + 2);
        if (message.compare(0, 3, "<- ") == 0) {
            s.exchanges.push_back({message.substr(3), ""});
        } else if (message.compare(0, 3, "-> ") == 0) {
            SessionTable::addReply(s, message.substr(3));
        } else if (message.compare(0, 5, "RETR ") == 0) {
            // Searched from the end, since the path before these fields may hold the same text.
            const size_t completed = message.rfind(" completed=");
            const size_t bytes = message.rfind(" bytes=");
            if (completed == std::string::npos || bytes == std::string::npos)
                continue;
            FtpTransfer t;
            t.path = message.substr(5, completed - 5);
            if (t.path.compare(0, root.size(), root) == 0)
                t.path.erase(0, root.size());
            // " completed=" is 11 characters and " bytes=" is 7, so these offsets point at the
            // values. Only a completed value that starts with 1 counts as done.
            t.completed = message.compare(completed + 11, 1, "1") == 0;
            t.bytes = std::strtoull(message.c_str() + bytes + 7, nullptr, 10);
            s.transfers.push_back(std::move(t));
        }
    }
    return table.take();
}

namespace {

// What a server's configuration is written from.
struct Setup {
    // writeConfig() fills these fields by position: one added, removed or moved here must change
    // in the same place there.
    std::string dir;  // the server's own folder
    std::string root; // served files
    std::string logs;
    std::string port;
    bool fRoot;                    // this process runs as root: servers drop to nobody
    std::string certFile, keyFile; // TLS when not empty
    std::string nginxHttp, nginxServer;
    std::string vsftpdOptions;
    bool Tls() const { return !certFile.empty(); }
};
using Argv = std::vector<std::string>;

// Only the modules a static file needs; the access log records the Range header and the body
// bytes sent (%B). Files go out with sendfile, as a tuned server sends them.
Argv apache2Config(const Setup& s) {
    // Everything apache2 writes goes under the server's folder, so it runs without rights to the
    // system's own log and run folders. The User and Group lines are written just for root, as
    // another user cannot switch.
    const std::string conf = s.dir + "/apache2.conf";
    std::ofstream out(conf);
    out << "ServerRoot " << s.dir << "\n"
        << "LoadModule mpm_event_module " << APACHE2_MODULES << "/mod_mpm_event.so\n"
        << "LoadModule authz_core_module " << APACHE2_MODULES << "/mod_authz_core.so\n"
        << "Listen 127.0.0.1:" << s.port << "\nServerName 127.0.0.1\n"
        << (s.fRoot ? "User nobody\nGroup nogroup\n" : "") << "PidFile " << s.dir
        << "/run/apache2.pid\nDefaultRuntimeDir " << s.dir << "/run\n"
        << "ErrorLog " << s.logs << "/error.log\n"
        << "LogFormat \"%a %t \\\"%r\\\" %>s %B range=\\\"%{Range}i\\\"\" veltrano\n"
        << "CustomLog " << s.logs << "/access.log veltrano\n"
        << "EnableSendfile On\n"
        << "DocumentRoot " << s.root << "\n<Directory />\n    Require all granted\n</Directory>\n";
    // The module must be loaded before its directives, or apache2 rejects the SSL lines as
    // unknown.
    if (s.Tls())
        out << "LoadModule ssl_module " << APACHE2_MODULES << "/mod_ssl.so\n"
            << "SSLEngine on\nSSLCertificateFile " << s.certFile << "\nSSLCertificateKeyFile "
            << s.keyFile << "\n";
    // -X: one process, no detaching; its threads serve every segment at once.
    return {APACHE2, "-X", "-d", s.dir, "-f", conf};
}

Argv lighttpdConfig(const Setup& s) {
    const std::string conf = s.dir + "/lighttpd.conf";
    std::ofstream out(conf);
    // The log format is a quoted string in this file, so its inner quotes need a backslash there
    // too, hence the doubled escapes here. The Range header is logged last, in the same
    // range="..." form as for apache2 and nginx.
    out << "server.document-root = \"" << s.root << "\"\n"
        << "server.bind = \"127.0.0.1\"\nserver.port = " << s.port << "\n"
        << "server.errorlog = \"" << s.logs << "/error.log\"\n"
        << "server.modules = ( \"mod_accesslog\"" << (s.Tls() ? ", \"mod_openssl\"" : "") << " )\n"
        << "accesslog.filename = \"" << s.logs << "/access.log\"\n"
        << "accesslog.format = \"%h %t \\\"%r\\\" %>s %b range=\\\"%{Range}i\\\"\"\n";
    if (s.Tls())
        out << "ssl.engine = \"enable\"\nssl.pemfile = \"" << s.certFile << "\"\nssl.privkey = \""
            << s.keyFile << "\"\n";
    // -D keeps lighttpd in the foreground, so the process started is the server itself and not a
    // parent that exits at once.
    return {LIGHTTPD, "-D", "-f", conf};
}

// Anonymous and read-only; every command, reply and transfer in the log.
Argv vsftpdConfig(const Setup& s) {
    const std::string conf = s.dir + "/vsftpd.conf";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // program starts. vsftpd logs commands and replies only while xferlog_std_format is off, and
    // ParseVsftpdLog() needs those lines. The caller's options come last, so one that repeats a
    // setting above replaces it.
    std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                        << "listen_port=" << s.port << "\nbackground=NO\n"
                        << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                        << "no_anon_password=YES\nanon_root=" << s.root << "\n"
                        << "secure_chroot_dir=" << s.dir << "/empty\n"
                        << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                        << "vsftpd_log_file=" << s.logs << "/vsftpd.log\nseccomp_sandbox=NO\n"
                        << s.vsftpdOptions;
    return {vsftpdProgram(), conf};
}

Argv nginxConfig(const Setup& s) {
    const std::string conf = s.dir + "/nginx.conf";
    // The temporary paths are set because nginx creates those folders at startup, and its built-in
    // ones may be closed to an ordinary user. The caller's text goes in as given, nginxHttp in the
    // http block ahead of the server block and nginxServer inside the server block, so each must
    // hold whole directives with their semicolons.
    std::ofstream(conf) << (s.fRoot ? "user nobody nogroup;\n" : "")
                        << "worker_processes 1;\ndaemon off;\nmaster_process on;\n"
                        << "pid " << s.dir << "/run/nginx.pid;\n"
                        << "error_log " << s.logs << "/error.log warn;\n"
                        << "events { worker_connections 256; }\n"
                        << "http {\n    default_type application/octet-stream;\n"
                        << "    sendfile on;\n"
                        << "    client_body_temp_path " << s.dir << "/run/body;\n"
                        << "    proxy_temp_path " << s.dir << "/run/proxy;\n"
                        << "    fastcgi_temp_path " << s.dir << "/run/fastcgi;\n"
                        << "    uwsgi_temp_path " << s.dir << "/run/uwsgi;\n"
                        << "    scgi_temp_path " << s.dir << "/run/scgi;\n"
                        << "    log_format veltrano '$remote_addr [$time_local] \"$request\" "
                           "$status $body_bytes_sent range=\"$http_range\"';\n"
                        << "    access_log " << s.logs << "/access.log veltrano;\n"
                        << s.nginxHttp << "\n"
                        << "    server {\n        listen 127.0.0.1:" << s.port
                        << (s.Tls() ? " ssl" : "") << ";\n"
                        << (s.Tls() ? "        ssl_certificate " + s.certFile +
                                          ";\n        ssl_certificate_key " + s.keyFile + ";\n"
                                    : "")
                        << "        root " << s.root << ";\n"
                        << s.nginxServer << "\n    }\n}\n";
    // -e names the error log for the time before the configuration is read, when nginx would
    // otherwise open its built-in path.
    return {nginxProgram(), "-p", s.dir + "/", "-c", conf, "-e", s.logs + "/error.log"};
}

// The servers configured on their command line alone: mini-httpd, webfsd, civetweb.
Argv smallServerCommand(InteropServer::Kind kind, const Setup& s) {
    using Kind = InteropServer::Kind;
    // Stays empty for any other kind; writeConfig() sends just these three here.
    Argv argv;
    if (kind == Kind::MINI_HTTPD) {
        // -D keeps mini_httpd in the foreground.
        argv = {MINI_HTTPD, "-D",
                "-p",       s.port,
                "-h",       "127.0.0.1",
                "-d",       s.root,
                "-l",       s.logs + "/access.log",
                "-i",       s.dir + "/run/mini.pid"};
        if (s.fRoot)
            argv.insert(argv.end(), {"-u", "nobody"});
    } else if (kind == Kind::WEBFSD) {
        // -F keeps webfsd in the foreground. -L, unlike -l, flushes the log after every line, so a
        // test can read a request while the server still runs.
        argv = {WEBFSD,      "-F", "-p",   s.port, "-i",
                "127.0.0.1", "-r", s.root, "-L",   s.logs + "/access.log"};
        if (s.fRoot)
            argv.insert(argv.end(), {"-u", "nobody", "-g", "nogroup"});
    } else if (kind == Kind::CIVETWEB) {
        // civetweb takes each option as a name and a value. No user is given, so it keeps the
        // rights of the test process.
        argv = {CIVETWEB,
                "-listening_ports",
                "127.0.0.1:" + s.port,
                "-document_root",
                s.root,
                "-access_log_file",
                s.logs + "/access.log",
                "-error_log_file",
                s.logs + "/error.log"};
    }
    return argv;
}

// Without a ConnectPort line tinyproxy tunnels (CONNECT) to every port, the test server's too.
Argv tinyproxyConfig(const Setup& s) {
    const std::string conf = s.dir + "/tinyproxy.conf";
    // Logs and the pid file go to folders open to all users, because tinyproxy started by root
    // goes on as nobody.
    std::ofstream(conf) << "Port " << s.port << "\nListen 127.0.0.1\nTimeout 60\n"
                        << "LogFile \"" << s.logs << "/access.log\"\nLogLevel Connect\n"
                        << "PidFile \"" << s.dir << "/run/tinyproxy.pid\"\n"
                        << "MaxClients 64\nAllow 127.0.0.0/8\n"
                        << (s.fRoot ? "User nobody\nGroup nogroup\n" : "");
    // -d keeps tinyproxy in the foreground.
    return {TINYPROXY, "-d", "-c", conf};
}

// Memory only, nothing cached, every file of its own under the server's folder. Every request
// is allowed, CONNECT to any port included: no SSL_ports rule keeps tunnels to port 443.
Argv squidConfig(const Setup& s) {
    const std::string conf = s.dir + "/squid.conf";
    // With a shutdown lifetime of 0 squid does not wait for open client connections when it is
    // told to stop, which would hold up the end of each test.
    std::ofstream(conf) << "http_port 127.0.0.1:" << s.port << "\nhttp_access allow all\n"
                        << "cache deny all\ncache_mem 8 MB\n"
                        << "pid_filename " << s.dir << "/run/squid.pid\n"
                        << "access_log stdio:" << s.logs << "/access.log\n"
                        << "cache_log " << s.logs << "/error.log\ncache_store_log none\n"
                        << "coredump_dir " << s.dir << "/run\nnetdb_filename none\n"
                        << "visible_hostname veltrano-test\nshutdown_lifetime 0 seconds\n";
    // -N runs squid as a single foreground process, without its master and worker pair.
    return {SQUID, "-N", "-f", conf};
}

} // namespace

// When the folder cannot be made, m_dir stays empty; Start() then returns false and the destructor
// removes nothing.
InteropServer::InteropServer(Kind kind) : m_kind(kind) {
    char dirTemplate[] = "/tmp/veltrano-interop-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so the template must be a writable array. The
    // folder starts with mode 0700, which the chmod calls below open up.
    if (::mkdtemp(dirTemplate) == nullptr)
        return;
    m_dir = dirTemplate;
    // Servers that drop root (apache2's children, vsftpd's anonymous sessions) read the
    // files as another user: every directory above them must let others in.
    fs::create_directories(m_dir + "/root");
    fs::create_directories(m_dir + "/logs");
    fs::create_directories(m_dir + "/run");
    fs::create_directories(m_dir + "/empty");
    // The modes are set by chmod, since the umask can take bits away from a folder as it is
    // created.
    for (const char* sub : {"", "/root", "/empty"})
        ::chmod((m_dir + sub).c_str(), 0755);
    // Servers that drop root before they open their logs (webfsd, tinyproxy, squid) write
    // there as another user.
    for (const char* sub : {"/logs", "/run"})
        ::chmod((m_dir + sub).c_str(), 0777);
}

InteropServer::~InteropServer() {
    // The process goes first, so that it no longer writes into the folder while it is being
    // removed.
    m_process.Stop();
    if (!m_dir.empty()) {
        // With an error code remove_all() reports a failure instead of throwing, which a
        // destructor must not do; leftovers in /tmp do not fail a test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

const char* InteropServer::Name(Kind kind) {
    // There is no default case, so a compiler that checks switches over enums can report a kind
    // added without a name.
    switch (kind) {
    case Kind::APACHE2:
        return "apache2";
    case Kind::LIGHTTPD:
        return "lighttpd";
    case Kind::VSFTPD:
        return "vsftpd";
    case Kind::PYFTPDLIB:
        return "pyftpdlib";
    case Kind::NGINX:
        return "nginx";
    case Kind::BUSYBOX:
        return "busybox_httpd";
    case Kind::MINI_HTTPD:
        return "mini_httpd";
    case Kind::WEBFSD:
        return "webfsd";
    case Kind::CIVETWEB:
        return "civetweb";
    case Kind::TINYPROXY:
        return "tinyproxy";
    case Kind::SQUID:
        return "squid";
    }
    return "?";
}

// An empty result means the server can run here, which is what SKIP_IF_UNAVAILABLE expects;
// otherwise the text is the reason to skip.
std::string InteropServer::Unavailable() const {
    const std::string install = " not found (scripts/deps interop installs it)";
    switch (m_kind) {
    case Kind::APACHE2:
        return executable(APACHE2) ? "" : std::string(APACHE2) + install;
    case Kind::LIGHTTPD:
        // The module matters only with TLS, so call UseTls() before asking.
        if (IsTls() && ::access(LIGHTTPD_OPENSSL, R_OK) != 0)
            return std::string(LIGHTTPD_OPENSSL) + " not found (scripts/deps interop installs it)";
        return executable(LIGHTTPD) ? "" : std::string(LIGHTTPD) + install;
    case Kind::VSFTPD:
        // A missing program is reported before missing rights, so the reader learns first what to
        // install.
        if (!executable(vsftpdProgram()))
            return vsftpdProgram() + " not found (scripts/deps test installs it)";
        return RootMissing("vsftpd");
    case Kind::PYFTPDLIB:
        // This starts Python on every call, so it costs more than the file checks of the other
        // kinds.
        return hasPyftpdlib() ? "" : "pyftpdlib for " + pythonProgram() + install;
    case Kind::NGINX:
        return executable(nginxProgram())
                   ? ""
                   : nginxProgram() + " not found (scripts/deps test installs it)";
    case Kind::BUSYBOX:
        return executable(BUSYBOX) ? "" : std::string(BUSYBOX) + install;
    case Kind::MINI_HTTPD:
        return executable(MINI_HTTPD) ? "" : std::string(MINI_HTTPD) + install;
    case Kind::WEBFSD:
        return executable(WEBFSD) ? "" : std::string(WEBFSD) + install;
    case Kind::CIVETWEB:
        return executable(CIVETWEB) ? "" : std::string(CIVETWEB) + install;
    case Kind::TINYPROXY:
        if (!executable(TINYPROXY))
            return std::string(TINYPROXY) + install;
        return RootMissing("tinyproxy"); // it drops to nobody
    case Kind::SQUID:
        if (!executable(SQUID))
            return std::string(SQUID) + install;
        return RootMissing("squid"); // it drops to its own user
    }
    return "unknown server";
}

// path is relative to the served root, as in "pub/f.bin". A leading slash would make fs::path drop
// the root and name a file elsewhere on the machine.
void InteropServer::AddFile(const std::string& path, std::uint64_t size, bool fSparse) {
    const fs::path root = fs::path(m_dir) / "root";
    const fs::path file = root / path;
    fs::create_directories(file.parent_path());
    // Climbs from the file's folder up to the root: for "pub/speed/f.bin" it opens pub/speed, then
    // pub. The root itself was opened by the constructor.
    for (fs::path d = file.parent_path(); d != root; d = d.parent_path())
        ::chmod(d.c_str(), 0755);
    // A sparse file reads as zeros, not as the pattern, and takes almost no disk space, which
    // suits sizes too large to write out.
    if (fSparse) {
        std::ofstream(file).close();
        fs::resize_file(file, size);
    } else {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> chunk(65536);
        // at is also the pattern offset, so the chunks join without a seam: 100000 bytes are
        // written as 65536 and then 34464. Size 0 leaves an empty file.
        for (std::uint64_t at = 0; at < size;) {
            const size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
            FillPattern(chunk.data(), n, at);
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            at += n;
        }
    }
    ::chmod(file.c_str(), 0644);
}

// Marks and log readers all go through this path, so a mark is an offset into the same file that
// is read later.
std::string InteropServer::logPath() const {
    switch (m_kind) {
    case Kind::APACHE2:
    case Kind::LIGHTTPD:
    case Kind::NGINX:
    case Kind::MINI_HTTPD:
    case Kind::WEBFSD:
    case Kind::CIVETWEB:
    case Kind::TINYPROXY:
    case Kind::SQUID:
        return m_dir + "/logs/access.log";
    case Kind::BUSYBOX:
        return m_dir + "/logs/output"; // it logs each request on stderr
    case Kind::VSFTPD:
        return m_dir + "/logs/vsftpd.log";
    case Kind::PYFTPDLIB:
        return m_dir + "/logs/pyftpdlib.log";
    }
    return {};
}

// Writes the server's configuration for m_nPort and returns the command line that runs it in
// the foreground.
std::vector<std::string> InteropServer::writeConfig() const {
    // Filled in the order of Setup's fields. m_nPort must already be set, as every configuration
    // or command line names the port.
    const Setup setup{m_dir,
                      m_dir + "/root",
                      m_dir + "/logs",
                      std::to_string(m_nPort),
                      ::geteuid() == 0,
                      m_strCertFile,
                      m_strKeyFile,
                      m_strNginxHttp,
                      m_strNginxServer,
                      m_strVsftpdOptions};
    switch (m_kind) {
    case Kind::APACHE2:
        return apache2Config(setup);
    case Kind::LIGHTTPD:
        return lighttpdConfig(setup);
    case Kind::VSFTPD:
        return vsftpdConfig(setup);
    case Kind::PYFTPDLIB:
        // No file is written for this one: the script takes the root, the port and the log path as
        // arguments.
        return {pythonProgram(), pyftpdlibScript(), setup.root, setup.port,
                setup.logs + "/pyftpdlib.log"};
    case Kind::NGINX:
        return nginxConfig(setup);
    case Kind::BUSYBOX:
        // -f: foreground; -v: one line per request and its answer on stderr.
        return {BUSYBOX, "httpd", "-f", "-v", "-p", "127.0.0.1:" + setup.port, "-h", setup.root};
    case Kind::MINI_HTTPD:
    case Kind::WEBFSD:
    case Kind::CIVETWEB:
        return smallServerCommand(m_kind, setup);
    case Kind::TINYPROXY:
        return tinyproxyConfig(setup);
    case Kind::SQUID:
        return squidConfig(setup);
    }
    return {};
}

// Both texts are read when Start() writes the configuration, so a later call does not reach a
// running server.
void InteropServer::SetNginxDirectives(std::string strHttp, std::string strServer) {
    m_strNginxHttp = std::move(strHttp);
    m_strNginxServer = std::move(strServer);
}

// The text is copied to the end of the configuration, so it must be whole lines of the form
// option=value. Call it before Start().
void InteropServer::SetVsftpdOptions(std::string strLines) {
    m_strVsftpdOptions = std::move(strLines);
}

// Valid once Start() has returned true, since that is where the port is chosen.
std::string InteropServer::ProxyUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_nPort);
}

std::string InteropServer::LogText() const {
    return ReadFile(logPath());
}

bool InteropServer::Start() {
    if (m_dir.empty())
        return false;
    // A free port can be taken by another process before the server binds it: try others.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Set before writeConfig() runs, which reads it. Each attempt writes the configuration
        // again, so no file keeps the port of a failed one.
        m_nPort = FreeLoopbackPort();
        if (!m_process.Start(writeConfig(), m_dir + "/logs/output", m_nPort))
            continue;
        // vsftpd forks a session for the readiness check's connection: a test of a limit of
        // sessions starts once it has gone.
        return m_kind != Kind::VSFTPD || m_process.WaitForNoSessions();
    }
    return false;
}

// Meant for a failed test's message. Not every kind writes error.log; ReadFile() gives an empty
// string for a missing file, so that part is then left out.
std::string InteropServer::Diagnostics() const {
    return Name(m_kind) + std::string(" in ") + m_dir + ":\n" + ReadFile(m_dir + "/logs/output") +
           ReadFile(m_dir + "/logs/error.log");
}

std::string InteropServer::Url(const std::string& path) const {
    // FTP is tested first, so certificate settings never change the scheme of an FTP server.
    const char* scheme = IsFtp() ? "ftp" : IsTls() ? "https" : "http";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_nPort) + "/" + path;
}

// Call this before Start(). Only the apache2, lighttpd and nginx configurations use the files; the
// other kinds are started the same way with or without them.
void InteropServer::UseTls(std::string certFile, std::string keyFile) {
    m_strCertFile = std::move(certFile);
    m_strKeyFile = std::move(keyFile);
}

std::uint64_t InteropServer::LogMark() const {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(logPath(), error);
    // A log that does not exist yet counts as length 0, so everything written later lies after the
    // mark.
    return error ? 0 : size;
}

// Reads from the mark on, so requests logged before it, by an earlier step of the test, are left
// out.
std::vector<AccessEntry> InteropServer::Requests(std::uint64_t mark) const {
    return ParseAccessLog(ReadFile(logPath(), mark));
}

// For the two FTP kinds only: anything but vsftpd is read as a pyftpdlib log. A session already
// open at the mark shows just its later part, and a reply whose command lies before the mark is
// dropped.
std::vector<FtpSession> InteropServer::Sessions(std::uint64_t mark) const {
    const std::string text = ReadFile(logPath(), mark);
    return m_kind == Kind::VSFTPD ? ParseVsftpdLog(text) : ParsePyftpdlibLog(text, m_dir + "/root");
}

} // namespace testsupport
