#pragma once
#include "platform/base/Types.h"
#include "platform/inet/InternetFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CDownloader;

inline constexpr UINT READ_CHUNK_SIZE = 5120; // bytes asked for by every read of a worker
inline constexpr int MAX_PATH_CHARS = 260;    // szFileName, terminator included

// How a segment's worker ended. RUNNING until it ends (and for ever for a worker that a stop
// ended: the test was not over for it).
enum class SegmentEnd : int {
    RUNNING,  // still reading, or never started
    COMPLETE, // counted its whole length
    SHORT,    // the data ended before its length
    FAILED,   // opening or a read threw; strError says why
};

// Whether the server honoured the segment's byte range (HTTP: a 206 answer for the asked range
// of a file of the probed size) or its restart (FTP: the restart command accepted, and the
// retrieval after it).
enum class SegmentRange : int {
    UNKNOWN, // not answered yet
    HONOURED,
    IGNORED,    // the bytes come from the start of the file
    REFUSED,    // the server answered with an error (HTTP other than 200 or 206, FTP a refused
                // retrieval): nothing counted, the segment failed with that answer in strError
    OTHER_SIZE, // a 206 for the asked range of a file of qwRangeTotal bytes, not the probed size
};

// One byte range of the test file and what reads it. Owned by the downloader (m_pSegments);
// the worker writes dwReceived, eRange (HTTP), nsRequestSent (HTTP), eEnded, strError and, for
// FTP, pFile, and nothing else. dwReceived, eRange, nsRequestSent and eEnded may be read by any
// thread at any time; strError once eEnded is FAILED.
struct DownloadSegment {
    DWORD dwStart = 0;                    // offset of the segment's first byte
    DWORD dwEnd = 0;                      // offset one past its last byte
    std::atomic<DWORD> dwReceived{0};     // bytes of this segment counted so far
    char szFileName[MAX_PATH_CHARS] = {}; // FTP only: the file to retrieve
    CDownloader* pOwner = nullptr;
    std::unique_ptr<CInternetFile> pFile;             // the open transfer
    std::unique_ptr<CInternetConnection> pConnection; // the segment's own connection
    std::atomic<SegmentRange> eRange{SegmentRange::UNKNOWN};
    std::atomic<SegmentEnd> eEnded{SegmentEnd::RUNNING};
    std::string strError; // why the worker failed; written before eEnded becomes FAILED
    // OTHER_SIZE: the size the server's answer gave; written before eRange becomes OTHER_SIZE.
    std::uint64_t qwRangeTotal = 0;
    // SteadyNanoseconds() when the segment's request went out (HTTP: its connection was up and
    // the request about to be sent); 0 until then, and for ever for a variant that records none.
    std::atomic<std::int64_t> nsRequestSent{0};
};

// Thread routine of one segment: opens the transfer through the owner, reads it in
// READ_CHUNK_SIZE chunks and counts at most dwEnd - dwStart bytes into the owner. Returns 0
// when the loop ends, 0xFFFFFFFF when opening or a read throws. Never frees anything.
DWORD SegmentWorker(DownloadSegment* pSegment);
