#pragma once
// The writer of the site list's local copy. No toolkit here.
#include "platform/base/FileException.h"

#include <cstddef>
#include <string>

// The local copy while it is written. The bytes go to a new file beside the final one, created
// exclusively and readable by its owner alone (the URLs may hold FTP passwords); Commit renames
// it over the final name. A symlink planted at the final name is replaced, never followed, and
// the final name never shows a half-written list. Failures throw CFileException. A copy not
// committed is removed.
class CLocalCopyWriter {
public:
    explicit CLocalCopyWriter(std::string strPath);
    ~CLocalCopyWriter();
    CLocalCopyWriter(const CLocalCopyWriter&) = delete;
    CLocalCopyWriter& operator=(const CLocalCopyWriter&) = delete;

    // Writes all nCount bytes or throws.
    void Write(const char* pData, std::size_t nCount);
    // Closes the new file and renames it over the final name; call once, after the last Write.
    void Commit();

private:
    std::string m_strPath;
    std::string m_strNewPath;
    int m_fd = -1;
    bool m_fCommitted = false;
};
