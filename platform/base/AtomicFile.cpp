/*
 * Builds a file under a temporary name and moves it into place once complete. The constructor
 * opens the descriptor, Write fills it, and Commit closes and renames. Any throw after
 * construction leaves the committed flag false, so the destructor removes the leftover.
 */
#include "platform/base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ".NAME.XXXXXX" in the folder of strPath.
std::string newFileTemplate(const std::string& strPath) {
    // "out/a.prom" gives "out/.a.prom.XXXXXX"; staying in the same folder keeps the rename within
    // one file system.
    const std::size_t slash = strPath.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    return strPath.substr(0, nameAt) + "." + strPath.substr(nameAt) + ".XXXXXX";
}

} // namespace

CAtomicFileWriter::CAtomicFileWriter(std::string strPath, mode_t mode, bool fSync)
    : m_strPath(std::move(strPath)), m_strNewPath(newFileTemplate(m_strPath)), m_fSync(fSync) {
    // The X's are replaced in place, so m_strNewPath then holds the real name.
    m_fd = ::mkostemp(m_strNewPath.data(), O_CLOEXEC); // O_CREAT | O_EXCL, mode 0600
    if (m_fd < 0)
        throw CFileException(errno, m_strPath, "create");
    if (::fchmod(m_fd, mode) != 0) {
        // No destructor runs when a constructor throws, so cleanup happens here, with errno saved
        // before close or unlink can change it.
        const int nError = errno;
        ::close(m_fd);
        ::unlink(m_strNewPath.c_str());
        throw CFileException(nError, m_strPath, "set the mode of");
    }
}

CAtomicFileWriter::~CAtomicFileWriter() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_fCommitted)
        ::unlink(m_strNewPath.c_str());
}

void CAtomicFileWriter::Write(const char* pData, std::size_t nCount) {
    while (nCount > 0) {
        const ssize_t nWritten = ::write(m_fd, pData, nCount);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(errno, m_strPath, "write");
        }
        // A write may be partial: 100 bytes with 60 taken loops for 40.
        pData += nWritten;
        nCount -= static_cast<std::size_t>(nWritten);
    }
}

void CAtomicFileWriter::Commit() {
    if (m_fSync && ::fsync(m_fd) != 0)
        throw CFileException(errno, m_strPath, "flush");
    const int fd = m_fd;
    // Cleared before close, so the destructor cannot close the descriptor twice.
    m_fd = -1;
    if (::close(fd) != 0)
        throw CFileException(errno, m_strPath, "write");
    if (::rename(m_strNewPath.c_str(), m_strPath.c_str()) != 0)
        throw CFileException(errno, m_strPath, "replace");
    m_fCommitted = true;
}
