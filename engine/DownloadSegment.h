#pragma once
#include "platform/base/Types.h"
#include "platform/inet/InternetFile.h"

#include <memory>

class CDownloader;

inline constexpr UINT READ_CHUNK_SIZE = 5120; // bytes asked for by every read of a worker
inline constexpr int MAX_PATH_CHARS = 260;    // szFileName, terminator included

// One byte range of the test file and what reads it. Owned by the downloader (m_pSegments);
// the worker writes dwReceived and, for FTP, pFile, and nothing else.
struct DownloadSegment {
    DWORD dwStart = 0;                    // offset of the segment's first byte
    DWORD dwEnd = 0;                      // offset one past its last byte
    DWORD dwReceived = 0;                 // bytes of this segment counted so far
    char szFileName[MAX_PATH_CHARS] = {}; // FTP only: the file to retrieve
    CDownloader* pOwner = nullptr;
    std::unique_ptr<CInternetFile> pFile;             // the open transfer
    std::unique_ptr<CInternetConnection> pConnection; // the segment's own connection
};

// Thread routine of one segment: opens the transfer through the owner, reads it in
// READ_CHUNK_SIZE chunks and counts at most dwEnd - dwStart bytes into the owner. Returns 0
// when the loop ends, 0xFFFFFFFF when opening or a read throws. Never frees anything.
DWORD SegmentWorker(DownloadSegment* pSegment);
