#pragma once
#include "engine/Downloader.h"
#include "platform/inet/FtpConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of a directory listing the size probe reads: one read of this many.
inline constexpr UINT FTP_LIST_BUFFER_SIZE = 20480;

// FTP variant: the size from the MLST answer where the server offers MLST, else from a listing
// of the file's directory (its first FTP_LIST_BUFFER_SIZE bytes), then one log-on per segment,
// each moved to the file's directory, set to binary, given its passive data connection and
// then its restart offset, all segments at once, before Start returns; the worker retrieves the
// file right after the restart.
class CFtpDownloader : public CDownloader {
public:
    // FTP paths are plain names, not URL text: the path's %XX escapes are undone, so that a
    // file whose name holds a space or a non-ASCII character can be tested.
    explicit CFtpDownloader(const char* pszUrl, const DownloaderOptions& options = {});
    ~CFtpDownloader() override;

    DWORD Start() override;
    void ProbeSize() override;
    void OpenSegment(DownloadSegment* pSegment) override;
    // NOOP on a control connection of its own, logged on as the segments' are. Made before
    // Start, the segments' early log-ons wait for its connection to be up (or to fail, or for
    // the probe's end).
    std::unique_ptr<CRoundTrip> MakeRoundTrip() override;

private:
    class Preparations;

    // The probe's connection is up: all segments but one log on (the probe's connection
    // counts among the ten and goes on as the last one's). On Start's thread, at once.
    void ProbeConnected();
    // The look-up and the size, on the probe's logged-on connection: the MLST answer's size,
    // else the listing's. Refuses a path that names a folder.
    void ProbeOn(CFtpConnection& connection);
    // The size by the listing rule: the first FTP_LIST_BUFFER_SIZE bytes of the folder's
    // listing, the fifth field of the file's line. The look-up's listing of the folder, when
    // there was one, is that listing; else the folder is listed here.
    void ProbeListing(CFtpConnection& connection, const std::string& strDirectory,
                      const std::string& strFileName,
                      const std::optional<FtpFolderListing>& lookedUp);
    // LIST of the folder and one read of at most FTP_LIST_BUFFER_SIZE bytes of it. Throws
    // CInternetException when the connection fails; a refusal is in the result.
    static FtpFolderListing ListFolder(CFtpConnection& connection, const std::string& strDirectory);

    // Takes the size the server wrote (decimal digits) as the file's: m_dwTotalSize,
    // m_qwFileSize. A size of 2^64 - 1 or more is no file's: the size stays unknown, and the
    // cause quotes it.
    void SetProbedSize(std::string_view digits, const std::string& strFileName);

    // Moves a logged-on connection to the file's directory, sets binary and opens its data
    // connection: what a segment's connection does before its restart, which needs no size.
    // Before each step fGoOn() says whether to go on; refusals are passed over. Any thread.
    // Throws CInternetException when the connection fails.
    static void ReadyConnection(CFtpConnection& connection, const std::string& strDirectory,
                                const std::function<bool()>& fGoOn);

    // Segment i's record with pConnection (logged on) readied (ReadyConnection, unless fReady
    // says it was while the probe ran) and restarted at the segment's offset (the record says
    // whether the restart was accepted). Any thread. Throws CInternetException when the
    // connection fails, CDownloadError once the test is cancelled.
    std::unique_ptr<DownloadSegment> PrepareSegment(int i, const std::string& strDirectory,
                                                    const std::string& strFileName,
                                                    std::unique_ptr<CFtpConnection> pConnection,
                                                    bool fReady);

    // Why Start ends with a segment's failure, in m_strCause: the server's reply, or the failure
    // in words. A log-on turned away while nLoggedOn others had logged on (a server that limits
    // sessions) also sets m_nSessionsAllowed.
    void NoteSegmentFailure(const std::exception_ptr& failure, bool fAtLogOn, int nLoggedOn);

    // Connects and logs on with the URL's server, port, user and password (anonymously when
    // the URL names no user), passive; with the limits given, else the process-wide ones.
    // Raising pConnectAbort (may be null) ends the connect and the wait for the greeting;
    // hooks tell of the log-on's steps. Throws CInternetException.
    std::unique_ptr<CFtpConnection> OpenConnection(const FtpTimeouts* pTimeouts = nullptr,
                                                   const AbortSignal* pConnectAbort = nullptr,
                                                   FtpLogOnHooks hooks = {});
    // OpenConnection for a connection beside the probe's (a segment's, the round trips'): it
    // sends its password only once the probe's log-on has succeeded, and throws
    // INET_ERROR_OPERATION_CANCELLED, with no password sent, when it failed.
    std::unique_ptr<CFtpConnection> OpenBesideProbe(const FtpTimeouts* pTimeouts,
                                                    const AbortSignal* pConnectAbort,
                                                    std::function<void()> onConnected = {});

    // How the probe's log-on went, for the connections beside it; set once, from PENDING.
    enum class ProbeLogOn { PENDING, LOGGED_ON, FAILED };
    void SetProbeLogOn(ProbeLogOn eState);
    // Waits until the probe's log-on has ended; throws unless it succeeded.
    void WaitForProbeLogOn();

    // The probe's logged-on connection, from a probe that found a size until Start hands it on.
    std::unique_ptr<CFtpConnection> m_pProbeConnection;
    std::mutex m_probeLogOnLock;
    std::condition_variable m_probeLogOnChanged;
    ProbeLogOn m_eProbeLogOn = ProbeLogOn::PENDING; // guarded by m_probeLogOnLock

    std::mutex m_preparationsLock; // guards the three below against the round trips' thread
    std::unique_ptr<Preparations> m_pPreparations; // while Start runs
    bool m_fGateOpened = false;                    // the round trips' connection is up, or failed
    bool m_fRoundTrips = false; // MakeRoundTrip was called: the early log-ons wait for it
};
