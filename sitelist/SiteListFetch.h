#pragma once
// The fetch of the site list: one HTTP GET of the list's URL, its body written to the local
// copy. No toolkit here: the window runs the transfer on a helper thread and bounds it.
#include "platform/base/Types.h"
#include "platform/inet/HttpConnection.h"
#include "platform/inet/Session.h"
#include "platform/inet/Url.h"

#include <memory>
#include <string>

// One fetch of the list at one URL. The request is the program's own (its user-agent, its
// Accept line, HTTP/1.1); credentials in the URL are not used for the list.
class CSiteListFetch {
public:
    // Splits strUrl and, when it splits, opens the session and the connection to its server;
    // nothing is sent yet. IsValid() says whether it split.
    explicit CSiteListFetch(const std::string& strUrl);
    CSiteListFetch(const CSiteListFetch&) = delete;
    CSiteListFetch& operator=(const CSiteListFetch&) = delete;

    // False when the URL does not split; Failure() then says so, and Run must not be called.
    bool IsValid() const { return m_pConnection != nullptr; }

    // Sends the GET and copies the body of a 200 answer to the local copy at strPath (a new
    // file readable by its owner alone, renamed over the old copy: see CAtomicFileWriter), in
    // blocks of 2048 bytes until a read gives fewer. FALSE, with the cause
    // in Failure(), when the request fails or the status is not 200; no copy is written then.
    // File errors throw CFileException. Blocks; touches no window, so it may run on a helper
    // thread. Call once.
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
    // Declared after the session, so it goes first. Null when the URL does not split.
    std::unique_ptr<CHttpConnection> m_pConnection;
};
