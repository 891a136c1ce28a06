#pragma once
// The fetch of the site list: one HTTP GET of the list's URL, its body written to the local
// copy. No toolkit here: the window runs the transfer on a helper thread and bounds it.
#include "platform/base/Types.h"
#include "platform/inet/HttpConnection.h"
#include "platform/inet/Session.h"
#include "platform/inet/Url.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The most a site list may hold. A list people pick from is far smaller; a fetch that meets a
// longer one fails rather than fill the memory and the temporary directory.
inline constexpr std::uint64_t SITE_LIST_MAX_BYTES = 1048576; // 1 MiB
inline constexpr std::size_t SITE_LIST_MAX_SITES = 10000;     // lines that give an entry

// The bounds a list is held to (the defaults are those of every fetch; a test may choose
// others).
struct SiteListBounds {
    std::uint64_t qwMaxBytes = SITE_LIST_MAX_BYTES;
    std::size_t nMaxSites = SITE_LIST_MAX_SITES;
};

// The bytes read per call while the list's body is copied.
inline constexpr UINT SITE_LIST_BLOCK_SIZE = 2048;

// Reads the next bytes of a list's body into pBuffer: at most nCount, 0 at the end of the
// transfer; throws when the transfer fails (as CInternetFile::Read does).
using SiteListReader = std::function<UINT(char* pBuffer, UINT nCount)>;
// Takes the next bytes of the list, in order.
using SiteListWriter = std::function<void(const char* pData, std::size_t nCount)>;

// The fetch's loop over a list's body, without sockets or files: reads SITE_LIST_BLOCK_SIZE
// bytes at a time and hands every byte read on to write, until read gives 0, whatever lengths
// the reads before gave. The list is whole when read gave its end, its length, when the server
// gave one (qwLength), was reached and not passed, and it holds at most bounds.qwMaxBytes bytes
// and bounds.nMaxSites sites (lines that ParseSiteEntry takes). Returns an empty text for a
// whole list; otherwise why it is not, having stopped at once: nothing past a bound is read or
// written, and a length over the bound fails before the first read. What read or write throws
// passes.
std::string CopySiteListBody(const SiteListReader& read, std::optional<std::uint64_t> qwLength,
                             const SiteListWriter& write, const SiteListBounds& bounds = {});

// One fetch of the list at one URL. The request is the program's own (its user-agent, its
// Accept line, HTTP/1.1); credentials in the URL are not used for the list.
class CSiteListFetch {
public:
    // Splits strUrl and, when it is an http:// URL, opens the session and the connection to
    // its server; nothing is sent yet. IsValid() says whether it did.
    explicit CSiteListFetch(const std::string& strUrl);
    CSiteListFetch(const CSiteListFetch&) = delete;
    CSiteListFetch& operator=(const CSiteListFetch&) = delete;

    // False when the URL does not split or has another scheme than http (the list is fetched
    // over plain HTTP only); Failure() then says why, and Run must not be called.
    bool IsValid() const { return m_pConnection != nullptr; }

    // Sends the GET and copies the body of a 200 answer to the local copy at strPath (a new
    // file readable by its owner alone, renamed over the old copy once the list is whole: see
    // CAtomicFileWriter and CopySiteListBody). FALSE, with the cause in Failure(), when the
    // request or the transfer fails, the status is not 200, or the list is not whole; the
    // local copy is then left as it was. File errors throw CFileException. Blocks; touches no
    // window, so it may run on a helper thread. Call once.
    BOOL Run(const std::string& strPath);

    // Thread-safe: a Run under way returns FALSE promptly, and so does a later one.
    void Abort();

    // Why the fetch failed, with the server's and the client's words made safe for a
    // terminal; empty when it has not failed. Read it after Run has returned.
    const std::string& Failure() const { return m_strFailure; }

private:
    UrlParts m_parts;
    std::string m_strFailure;
    std::unique_ptr<CInternetSession> m_pSession;
    // Declared after the session, so it goes first. Null when the URL is not valid.
    std::unique_ptr<CHttpConnection> m_pConnection;
};
