#pragma once
// Files replaced whole, so that a reader sees the old file or the new one, never a part.
#include "platform/base/FileException.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

// One file written anew. The bytes go to a new file beside the final one, created exclusively
// (O_EXCL, never through a symlink) under a hidden name, ".NAME.XXXXXX", that a reader
// looking for NAME's pattern (a collector's *.prom) passes by; Commit renames it over the
// final name. A symlink planted at the final name is thus replaced, never followed, and the
// final name never shows a half-written file. The file gets exactly `mode` whatever the
// umask. A new file not committed is removed when the writer goes. Failures throw
// CFileException naming the final file.
class CAtomicFileWriter {
public:
    // Creates the new file; fSync: Commit flushes it to disk before the rename, for a file
    // that must survive a crash whole.
    CAtomicFileWriter(std::string strPath, mode_t mode, bool fSync);
    ~CAtomicFileWriter();
    CAtomicFileWriter(const CAtomicFileWriter&) = delete;
    CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

    // Writes all nCount bytes or throws.
    void Write(const char* pData, std::size_t nCount);
    // Closes the new file (flushed first when asked) and renames it over the final name; call
    // once, after the last Write.
    void Commit();

private:
    std::string m_strPath;
    std::string m_strNewPath;
    bool m_fSync;
    int m_fd = -1;
    bool m_fCommitted = false;
};
