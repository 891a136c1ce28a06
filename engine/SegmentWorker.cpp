#include "engine/Downloader.h"

#include <exception>
#include <string>
#include <thread>

namespace {
constexpr unsigned YIELD_EVERY_READS = 1024; // one yield per 5 MiB read

// Ends the segment as failed, with the text of the exception being handled. A variant that
// already wrote a more precise text (the cause behind its "Internet error!") keeps it.
DWORD fail(DownloadSegment* pSegment) {
    std::string strText;
    try {
        throw;
    } catch (const std::exception& e) {
        strText = e.what();
    } catch (...) {
        strText = "unknown failure";
    }
    if (pSegment->strError.empty())
        pSegment->strError = std::move(strText);
    pSegment->eEnded.store(SegmentEnd::FAILED, std::memory_order_release);
    return 0xFFFFFFFF;
}
} // namespace

DWORD SegmentWorker(DownloadSegment* pSegment) {
    CDownloader* pOwner = pSegment->pOwner;
    try {
        pOwner->OpenSegment(pSegment);
    } catch (...) {
        return fail(pSegment);
    }

    const DWORD dwLength = pSegment->dwEnd - pSegment->dwStart;
    bool done = false;
    DWORD dwReceived = 0;
    pSegment->dwReceived = 0;
    UINT n = READ_CHUNK_SIZE;
    unsigned nReads = 0;
    DWORD nUncounted = 0; // read, not yet added to the owner's count
    const auto addUncounted = [&] {
        if (nUncounted != 0)
            pOwner->AddReceived(nUncounted);
        nUncounted = 0;
    };
    while (!pOwner->Stopping() && n == READ_CHUNK_SIZE) {
        try {
            // Only the count matters: the file drops the bytes where it can, uncopied.
            n = pSegment->pFile->Discard(READ_CHUNK_SIZE);
        } catch (...) {
            addUncounted();
            return fail(pSegment);
        }
        // A read is cut to what the segment still lacks before it is counted: nothing past the
        // segment's end counts, whatever the server sends (compared without a sum that could
        // pass 2^32 near the largest test size).
        if (n > dwLength - dwReceived) {
            n = dwLength - dwReceived;
            done = true;
        }
        dwReceived += n;
        pSegment->dwReceived.store(dwReceived, std::memory_order_relaxed);
        nUncounted += n;
        if (done)
            break;
        // Bytes read are added to the owner's count before a read that may wait for the network
        // (the file holds less than a read), not after every read: on a fast link ten workers
        // would otherwise take the counter's lock 200,000 times per GiB between them, and wait
        // for it in the kernel. The count is behind by at most the file's buffer, and only while
        // that buffer is being read, never while a read waits.
        if (pSegment->pFile->Buffered() < READ_CHUNK_SIZE)
            addUncounted();
        // Give the other threads the processor now and then. A timed sleep here would cap the
        // rate the tester can measure at a few MB/s per connection, and a yield after every
        // read costs a system call and a context switch per 5 KiB (on loopback a fifth of the
        // tester's own speed), and one per 1.25 MiB still a tenth of its processor time in
        // switches between ten workers' cache footprints; a worker whose data has not arrived
        // yet gives the processor up anyway while it waits inside Read.
        if (++nReads % YIELD_EVERY_READS == 0)
            std::this_thread::yield();
    }
    addUncounted();
    // A worker that the stop flag ended stays RUNNING: its segment was not over.
    if (dwReceived == dwLength)
        pSegment->eEnded.store(SegmentEnd::COMPLETE, std::memory_order_release);
    else if (n != READ_CHUNK_SIZE)
        pSegment->eEnded.store(SegmentEnd::SHORT, std::memory_order_release);
    return 0;
}
