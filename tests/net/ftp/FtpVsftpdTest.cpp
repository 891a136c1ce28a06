// The FTP variant against a real vsftpd on loopback: a 100 MiB test completes, and the
// server's protocol log shows the restart offset it accepted on every segment connection.
#include "FtpTestSupport.h"
#include "LoopbackServer.h"
#include "engine/FtpDownloader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace testsupport;
using namespace ftptest;
namespace fs = std::filesystem;

namespace {

constexpr const char* VSFTPD = "/usr/sbin/vsftpd";
constexpr DWORD SIZE_100MIB = 100 * 1048576;

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// vsftpd serving an anonymous, read-only tree on 127.0.0.1 from a temporary directory, with
// every command and reply in its log. It runs in a process group of its own, with its session
// processes, and the whole group is stopped when the object goes.
class Vsftpd {
public:
    Vsftpd() {
        char dir[] = "/tmp/vt-vsftpd-XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            return;
        m_dir = dir;
        // The anonymous session runs as the ftp user: the tree must be world-readable.
        fs::create_directories(m_dir / "root/pub/speed");
        fs::create_directories(m_dir / "empty");
        for (const auto& d : {m_dir, m_dir / "root", m_dir / "root/pub", m_dir / "root/pub/speed"})
            ::chmod(d.c_str(), 0755);
        const fs::path file = m_dir / "root/pub/speed/100MiB.bin";
        std::ofstream(file).close();
        fs::resize_file(file, SIZE_100MIB); // sparse: the test counts bytes only
        ::chmod(file.c_str(), 0644);

        m_nPort = FreeLoopbackPort();
        std::ofstream(m_dir / "vsftpd.conf")
            << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_nPort
            << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
            << "no_anon_password=YES\nanon_root=" << (m_dir / "root").string()
            << "\nsecure_chroot_dir=" << (m_dir / "empty").string()
            << "\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
            << "vsftpd_log_file=" << (m_dir / "vsftpd.log").string() << "\nseccomp_sandbox=NO\n";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = (m_dir / "output").string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const std::string conf = (m_dir / "vsftpd.conf").string();
        char* argv[] = {const_cast<char*>(VSFTPD), const_cast<char*>(conf.c_str()), nullptr};
        if (::posix_spawn(&m_pid, VSFTPD, &actions, &attr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (m_pid > 0)
            m_fStarted = WaitFor([&] { return exited() || accepts(m_nPort); }, 5s) && !exited();
    }

    ~Vsftpd() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM); // the listener and its session processes
            WaitFor([&] { return exited(); }, 5s);
            if (!exited()) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(m_dir, ignored);
        }
    }

    bool Started() const { return m_fStarted; }
    int Port() const { return m_nPort; }
    std::string Output() const { return readFile(m_dir / "output"); }

    // The offsets of the log's "350 Restart position accepted (N)." replies, in log order.
    std::vector<unsigned long long> AcceptedRestarts() const {
        const std::string log = readFile(m_dir / "vsftpd.log");
        static const std::string accepted = "\"350 Restart position accepted (";
        std::vector<unsigned long long> offsets;
        for (size_t at = log.find(accepted); at != std::string::npos;
             at = log.find(accepted, at + 1))
            offsets.push_back(std::stoull(log.substr(at + accepted.size(), 20)));
        return offsets;
    }

private:
    bool exited() {
        if (m_fExited)
            return true;
        m_fExited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        return m_fExited;
    }

    fs::path m_dir;
    pid_t m_pid = -1;
    int m_nPort = 0;
    bool m_fStarted = false;
    bool m_fExited = false;
};

TEST(FtpVsftpd, A100MiBTestCompletesWithTheRestartOffsetsTheServerAccepted) {
    if (::geteuid() != 0 || ::access(VSFTPD, X_OK) != 0)
        GTEST_SKIP() << "needs root and " << VSFTPD;
    Vsftpd server;
    ASSERT_TRUE(server.Started()) << server.Output();

    auto d = std::make_unique<CFtpDownloader>(
        ("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/speed/100MiB.bin").c_str());
    ASSERT_EQ(d->Start(), SIZE_100MIB);
    ASSERT_EQ(d->m_nSegments, 10);
    EXPECT_TRUE(WaitFor([&] { return d->m_dwReceived.load() == SIZE_100MIB; }, 60s));
    ASSERT_TRUE(returnsWithin([&] { d.reset(); }));

    std::vector<unsigned long long> expected;
    for (unsigned long long i = 0; i < 10; ++i)
        expected.push_back(i * (SIZE_100MIB / 9));
    std::vector<unsigned long long> accepted;
    WaitFor(
        [&] {
            accepted = server.AcceptedRestarts();
            return accepted.size() >= expected.size();
        },
        5s);
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(accepted, expected);
}

} // namespace
