/*
 * Sets up an nginx with one plain port and one TLS port per test certificate, all in a temporary
 * directory. The constructor prepares the files, has a script make the certificates, then calls
 * start() up to three times; start() picks new ports and rewrites the configuration each time.
 * ServerProcess owns the running nginx. Requests() and PlainRequests() read back the logs that the
 * configuration names, so paths and log format must agree between them.
 */
#include "TlsSite.h"

#include "Host.h"
#include "LoopbackServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// In the order of the Cert enum, which indexes it. Each name is the base of a certificate, a key
// and an access log, so it must match the files the certificate script leaves in certs/.
constexpr std::array<const char*, TlsSite::CERT_COUNT> CERT_NAMES{"good", "expired", "other",
                                                                  "self"};
constexpr std::uint64_t FILE_SIZE = 10u << 20;

std::string nginxProgram() {
    const char* env = std::getenv("VELTRANO_NGINX");
    // A variable that is set but empty counts as unset.
    return env != nullptr && *env != '\0' ? env : "/usr/sbin/nginx";
}

} // namespace

bool MakeTestCertificates(const std::string& dir) {
    const std::string command = "'" + std::string(VELTRANO_SOURCE_DIR) +
                                "/tests/support/make_test_certs.sh' '" + dir + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Each early return leaves m_fOk false. Once m_dir is set, the destructor removes whatever had
// been made by then.
TlsSite::TlsSite() {
    char dirTemplate[] = "/tmp/veltrano-tls-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr)
        return;
    m_dir = dirTemplate;
    for (const char* sub : {"/www", "/logs", "/temp"})
        fs::create_directories(m_dir + sub);
    for (const char* sub : {"", "/www"})
        ::chmod((m_dir + sub).c_str(), 0755); // nginx's workers run as nobody
    const std::string file = m_dir + "/www/10MiB.bin";
    // resize_file needs an existing file, so an empty one is created first. Growing it to
    // 10,485,760 bytes leaves a hole that reads as zeros.
    std::ofstream(file).close();
    fs::resize_file(file, FILE_SIZE);
    ::chmod(file.c_str(), 0644);
    if (!MakeTestCertificates(m_dir + "/certs"))
        return;
    // A free port can be taken by another process before nginx binds it: try others.
    for (int attempt = 0; attempt < 3 && !m_fOk; ++attempt)
        m_fOk = start();
}

TlsSite::~TlsSite() {
    // nginx has to end before its directory goes, as it keeps its logs and temporary files there.
    m_process.Stop();
    if (!m_dir.empty()) {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, which in a
        // destructor would end the test program.
        fs::remove_all(m_dir, ignored);
    }
}

bool TlsSite::start() {
    // None of the five ports is bound until nginx starts, so FreeLoopbackPort() could repeat one;
    // those already handed out are drawn again. The list is local, so each attempt begins afresh.
    std::vector<int> taken;
    const auto freePort = [&] {
        int port = 0;
        do {
            port = FreeLoopbackPort();
        } while (std::find(taken.begin(), taken.end(), port) != taken.end());
        taken.push_back(port);
        return port;
    };
    m_nPlainPort = freePort();
    for (int& port : m_nTlsPorts)
        port = freePort();

    const std::string conf = m_dir + "/nginx.conf";
    std::ofstream out(conf);
    // "daemon off" keeps nginx as the very process that was spawned; if it went into the
    // background, ServerProcess would see its child end and report a failed start. The user line
    // is written for root alone, the one case in which nginx can switch users. The temp paths keep
    // nginx out of its built-in directories, which an ordinary user may not be able to write.
    out << (::geteuid() == 0 ? "user nobody nogroup;\n" : "") << "worker_processes 2;\n"
        << "daemon off;\nmaster_process on;\npid " << m_dir << "/nginx.pid;\n"
        << "error_log " << m_dir << "/logs/error.log warn;\n"
        << "events { worker_connections 256; }\nhttp {\n"
        << "    default_type application/octet-stream;\n    sendfile on;\n"
        << "    client_body_temp_path " << m_dir << "/temp/body;\n"
        << "    proxy_temp_path " << m_dir << "/temp/proxy;\n"
        << "    fastcgi_temp_path " << m_dir << "/temp/fastcgi;\n"
        << "    uwsgi_temp_path " << m_dir << "/temp/uwsgi;\n"
        << "    scgi_temp_path " << m_dir << "/temp/scgi;\n"
        << "    log_format veltrano '$remote_addr [$time_local] \"$request\" $status "
           "$body_bytes_sent range=\"$http_range\"';\n"
        << "    root " << m_dir << "/www;\n"
        << "    server {\n        listen 127.0.0.1:" << m_nPlainPort << ";\n"
        << "        access_log " << m_dir << "/logs/plain.log veltrano;\n"
        << "        location = /to-https { return 302 https://127.0.0.1:" << m_nTlsPorts[GOOD]
        << "/10MiB.bin; }\n    }\n";
    // i picks the port, the certificate files and the log name together, so each log holds the
    // requests of one certificate.
    for (int i = 0; i < CERT_COUNT; ++i) {
        out << "    server {\n        listen 127.0.0.1:" << m_nTlsPorts[i] << " ssl;\n"
            << "        ssl_certificate " << CertFile(static_cast<Cert>(i)) << ";\n"
            << "        ssl_certificate_key " << KeyFile(static_cast<Cert>(i)) << ";\n"
            << "        access_log " << m_dir << "/logs/" << CERT_NAMES[i] << ".log veltrano;\n"
            << "        location = /to-http { return 302 http://127.0.0.1:" << m_nPlainPort
            << "/10MiB.bin; }\n    }\n";
    }
    out << "}\n";
    // Flushes the configuration to the file before nginx reads it.
    out.close();
    // The site counts as ready when the last TLS port accepts, within Start()'s default of 10 s.
    // -e gives nginx its error log before it has read the configuration, so Diagnostics() can show
    // early errors too.
    return m_process.Start(
        {nginxProgram(), "-p", m_dir, "-c", conf, "-e", m_dir + "/logs/error.log"},
        m_dir + "/logs/output", m_nTlsPorts[CERT_COUNT - 1]);
}

std::string TlsSite::Diagnostics() const {
    return "nginx in " + m_dir + ":\n" + ReadFile(m_dir + "/logs/output") +
           ReadFile(m_dir + "/logs/error.log") + ReadFile(m_dir + "/certs/openssl.log");
}

std::string TlsSite::HttpsUrl(Cert cert, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_nTlsPorts[cert]) + path;
}

std::string TlsSite::HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_nPlainPort) + path;
}

std::string TlsSite::CertFile(Cert cert) const {
    return m_dir + "/certs/" + CERT_NAMES[cert] + ".crt";
}

std::string TlsSite::KeyFile(Cert cert) const {
    return m_dir + "/certs/" + CERT_NAMES[cert] + ".key";
}

// ParseAccessLog() relies on the quoted request, the two figures and the range="..." of the
// log_format in start(); change them together.
std::vector<AccessEntry> TlsSite::Requests(Cert cert) const {
    return ParseAccessLog(ReadFile(m_dir + "/logs/" + CERT_NAMES[cert] + ".log"));
}

std::vector<AccessEntry> TlsSite::PlainRequests() const {
    return ParseAccessLog(ReadFile(m_dir + "/logs/plain.log"));
}

} // namespace testsupport
