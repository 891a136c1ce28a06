#pragma once
#include "platform/base/Types.h"

#include <cstddef>

// Flags for opening requests, connections and finds, HTTP and FTP alike. Only
// INTERNET_FLAG_SECURE changes what the client does (an HTTP request goes over TLS); the others
// are accepted for the caller's bookkeeping: nothing is cached, every request has a connection
// of its own, and FTP data connections are always passive.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
inline constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;

// One open transfer: the body of an HTTP request or an FTP data stream.
// Read, Close and the destructor belong to one thread at a time; Abort may be called from any
// thread at any time, also while another thread is blocked in Read.
class CInternetFile {
public:
    virtual ~CInternetFile() = default;
    CInternetFile() = default;
    CInternetFile(const CInternetFile&) = delete;
    CInternetFile& operator=(const CInternetFile&) = delete;

    // Blocks until nCount bytes are in pBuffer, or the data ends: fewer than nCount only at the
    // end of the data, 0 at the end. Throws CInternetException on a failure, a stall past the
    // client's limit, or after Abort.
    virtual UINT Read(void* pBuffer, UINT nCount) = 0;

    // Takes the next nCount bytes as Read does, with the same count, end and failures, but
    // hands none of them over: where the file can, it drops them where they arrive (the
    // socket's buffer) without copying them. For a reader that only counts bytes. A file read
    // by Discard is read by Discard to its end.
    virtual UINT Discard(UINT nCount) {
        char scratch[8192];
        UINT got = 0;
        while (got < nCount) {
            const UINT want = nCount - got < sizeof scratch ? nCount - got : sizeof scratch;
            const UINT n = Read(scratch, want);
            got += n;
            if (n < want)
                break;
        }
        return got;
    }

    // Bytes the file holds already received, that the next reads take without waiting for the
    // network; 0 when it holds none (or does not tell).
    virtual std::size_t Buffered() const { return 0; }

    // Ends the transfer at once, without waiting for the server. Idempotent.
    virtual void Close() = 0;

    // Thread-safe: a Read blocked on another thread returns at once by throwing
    // (INET_ERROR_OPERATION_CANCELLED), and so does every later call.
    virtual void Abort() = 0;
};

// One connection to a server, from which requests or transfers are opened.
class CInternetConnection {
public:
    virtual ~CInternetConnection() = default;
    CInternetConnection() = default;
    CInternetConnection(const CInternetConnection&) = delete;
    CInternetConnection& operator=(const CInternetConnection&) = delete;

    // Closes the connection. Idempotent.
    virtual void Close() = 0;

    // Thread-safe: ends at once every blocked operation on this connection and on every
    // transfer opened from it (connect, send, reply wait, read); each throws
    // CInternetException, as does every later call. The objects stay valid to close and delete.
    virtual void Abort() = 0;
};
