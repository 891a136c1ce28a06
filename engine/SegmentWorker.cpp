#include "engine/Downloader.h"

#include <thread>

namespace {
constexpr unsigned YIELD_EVERY_READS = 256; // one yield per 1.25 MiB read
}

DWORD SegmentWorker(DownloadSegment* pSegment) {
    CDownloader* pOwner = pSegment->pOwner;
    try {
        pOwner->OpenSegment(pSegment);
    } catch (...) {
        return 0xFFFFFFFF;
    }

    char buffer[READ_CHUNK_SIZE];
    const DWORD dwLength = pSegment->dwEnd - pSegment->dwStart;
    bool done = false;
    pSegment->dwReceived = 0;
    UINT n = READ_CHUNK_SIZE;
    unsigned nReads = 0;
    while (!pOwner->m_fStop.load(std::memory_order_relaxed) && n == READ_CHUNK_SIZE) {
        try {
            n = pSegment->pFile->Read(buffer, READ_CHUNK_SIZE);
        } catch (...) {
            return 0xFFFFFFFF;
        }
        if (pSegment->dwReceived + n > dwLength) {
            n = dwLength - pSegment->dwReceived;
            done = true;
        }
        pSegment->dwReceived += n;
        pOwner->AddReceived(n);
        if (done)
            break;
        // Give the other threads the processor now and then. A timed sleep here would cap the
        // rate the tester can measure at a few MB/s per connection, and a yield after every
        // read costs a system call and a context switch per 5 KiB (on loopback a fifth of the
        // tester's own speed); a worker whose data has not arrived yet gives the processor up
        // anyway while it waits inside Read.
        if (++nReads % YIELD_EVERY_READS == 0)
            std::this_thread::yield();
    }
    return 0;
}
