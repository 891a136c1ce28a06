/*
 * Builds a file under a temporary name and moves it into place as the last step. The constructor
 * creates it, Write appends to it, and Commit closes and renames it; the destructor cleans up
 * according to m_fd and m_fCommitted.
 */
#include "sitelist/LocalCopyWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

CLocalCopyWriter::CLocalCopyWriter(std::string strPath)
    : m_strPath(std::move(strPath)), m_strNewPath(m_strPath + ".XXXXXX") {
    // Replaces the X's in m_strNewPath itself, so later calls use the real name.
    m_fd = ::mkostemp(m_strNewPath.data(), O_CLOEXEC); // O_CREAT | O_EXCL, mode 0600
    if (m_fd < 0)
        throw CFileException(errno, m_strPath, "create");
}

CLocalCopyWriter::~CLocalCopyWriter() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_fCommitted)
        ::unlink(m_strNewPath.c_str());
}

void CLocalCopyWriter::Write(const char* pData, std::size_t nCount) {
    while (nCount > 0) {
        ssize_t nWritten = ::write(m_fd, pData, nCount);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(errno, m_strPath, "write");
        }
        // A write may take fewer bytes than asked; continue after those taken.
        pData += nWritten;
        nCount -= static_cast<std::size_t>(nWritten);
    }
}

void CLocalCopyWriter::Commit() {
    int fd = m_fd;
    // Cleared before closing so the destructor can't close the descriptor again if this throws.
    m_fd = -1;
    if (::close(fd) != 0)
        throw CFileException(errno, m_strPath, "write");
    if (::rename(m_strNewPath.c_str(), m_strPath.c_str()) != 0)
        throw CFileException(errno, m_strPath, "write");
    m_fCommitted = true;
}
