#include "engine/FtpDownloader.h"

#include "platform/inet/AbortSignal.h"
#include "platform/inet/FtpText.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Why the probe refuses a URL whose path names a folder.
std::string folderCause(const std::string& strObject) {
    return "the URL names a folder, not a file: " + strObject;
}

// Why a look-up or a listing found nothing: the server's refusal of passive mode, when it
// refused it (no listing can come then), else strCause.
std::string passiveCause(const CFtpConnection& connection, std::string strCause) {
    const std::string strRefusal = connection.GetPassiveRefusal();
    return strRefusal.empty() ? strCause : "the server refused passive mode: " + strRefusal;
}

} // namespace

std::unique_ptr<CFtpConnection> CFtpDownloader::OpenConnection(const FtpTimeouts* pTimeouts,
                                                               const AbortSignal* pConnectAbort) {
    const bool fUser = !m_urlParts.strUser.empty();
    return m_session.GetFtpConnection(m_urlParts.strServer.c_str(),
                                      fUser ? m_urlParts.strUser.c_str() : nullptr,
                                      fUser ? m_urlParts.strPassword.c_str() : nullptr,
                                      m_urlParts.nPort, TRUE, pTimeouts, pConnectAbort);
}

void CFtpDownloader::ProbeSize() {
    if (!m_fUrlValid) {
        m_strCause = "the URL could not be read";
        return;
    }
    // The probe's limit is one deadline over all of it: connecting, the log-on, the look-up
    // and the listing's data, however well the server keeps to each wait's own limit.
    FtpTimeouts probeTimeouts = GetFtpTimeouts();
    if (m_options.probeTimeout.count() > 0)
        probeTimeouts.deadline = std::chrono::steady_clock::now() + m_options.probeTimeout;
    std::unique_ptr<CFtpConnection> pConnection;
    try {
        pConnection = OpenConnection(&probeTimeouts);
        m_strRemoteAddress = pConnection->GetRemoteAddress();
        ProbeOn(*pConnection);
    } catch (const CInternetException& e) {
        // The reply that ended the probe: the failure's own (a refused log-on), else the last
        // one on the connection.
        m_strProbeStatus = e.GetServerReply();
        if (m_strProbeStatus.empty() && pConnection)
            m_strProbeStatus = pConnection->GetLastReply();
        if (e.GetErrorCode() == INET_ERROR_TIMEOUT && probeTimeouts.deadline &&
            std::chrono::steady_clock::now() >= *probeTimeouts.deadline) {
            char szLimit[64];
            std::snprintf(szLimit, sizeof szLimit, "%g s",
                          static_cast<double>(m_options.probeTimeout.count()) / 1000.0);
            throw CInternetException(INET_ERROR_TIMEOUT,
                                     std::string("the probe did not end within its limit of ") +
                                         szLimit);
        }
        throw;
    }
    pConnection->Close();
}

void CFtpDownloader::ProbeOn(CFtpConnection& connection) {
    std::string strDirectory, strFileName;
    SplitFtpPath(m_urlParts.strObject, strDirectory, strFileName);
    const std::string strFolder = folderCause(m_urlParts.strObject);
    // A path that ends with its separator names a folder: there is nothing to look up.
    if (strFileName.empty()) {
        m_strCause = strFolder;
        return;
    }
    CFtpFileFind finder(&connection, 1);
    const BOOL fFound = finder.FindFile(m_urlParts.strObject.c_str(), INTERNET_FLAG_RELOAD);
    m_strProbeStatus = connection.GetLastReply();
    if (!fFound) {
        m_strCause = passiveCause(connection, "the server does not list " + m_urlParts.strObject);
    } else if (finder.IsDirectory()) {
        m_strCause = strFolder;
    } else if (!finder.GetSizeText().empty()) {
        // A server that answered MLST with the file's size has said it: its folder's listing
        // may be far longer than the one read of it that the listing rule takes.
        SetProbedSize(finder.GetSizeText(), strFileName);
    } else {
        ProbeListing(connection, strDirectory, strFileName);
    }
    finder.Close();
}

void CFtpDownloader::ProbeListing(CFtpConnection& connection, const std::string& strDirectory,
                                  const std::string& strFileName) {
    std::unique_ptr<CInternetFile> pList;
    try {
        pList =
            connection.Command(("LIST " + strDirectory).c_str(), TRUE, FTP_TRANSFER_TYPE_ASCII, 1);
    } catch (const CInternetException& e) {
        // Refused: an empty listing, so no size. A failure of the connection (a data port
        // that cannot be reached, the probe's deadline) fails the probe.
        if (e.GetErrorCode() != INET_ERROR_FTP_COMMAND)
            throw;
        m_strCause = passiveCause(connection, "the listing of " + strDirectory +
                                                  " was refused: " + e.GetErrorText());
    }
    std::vector<char> listing(FTP_LIST_BUFFER_SIZE);
    UINT nRead = 0;
    if (pList)
        nRead = pList->Read(listing.data(), FTP_LIST_BUFFER_SIZE);
    m_strProbeStatus = connection.GetLastReply();
    if (pList)
        pList->Close();
    const std::string_view line =
        ListedLineOf(std::string_view(listing.data(), nRead), strFileName);
    if (IsFolderLine(line)) {
        m_strCause = folderCause(m_urlParts.strObject);
        return;
    }
    SetProbedSize(ListedSizeField(line), strFileName);
    if (m_dwTotalSize == SIZE_UNKNOWN && m_strCause.empty())
        m_strCause = "the listing of " + strDirectory + " gives no size for " + strFileName;
}

void CFtpDownloader::SetProbedSize(std::string_view digits, const std::string& strFileName) {
    const FtpFileSize size = ReadFtpFileSize(digits);
    m_dwTotalSize = size.dwSize;
    m_qwFileSize = size.qwSize;
    if (size.fTooLarge)
        m_strCause = "the server gives " + strFileName +
                     " a size too large to be true: " + std::string(digits) + " bytes";
}

std::unique_ptr<DownloadSegment> CFtpDownloader::PrepareSegment(int i,
                                                                const std::string& strDirectory,
                                                                const std::string& strFileName,
                                                                const AbortSignal* pConnectAbort,
                                                                std::atomic<bool>& fLoggedOn) {
    auto pSegment = std::make_unique<DownloadSegment>();
    GetSegmentBounds(i, pSegment->dwStart, pSegment->dwEnd);
    std::unique_ptr<CFtpConnection> pConnection = OpenConnection(nullptr, pConnectAbort);
    fLoggedOn = true;
    try {
        pConnection->SetCurrentDirectory(strDirectory.c_str());
    } catch (const CInternetException&) {
    }
    // Binary before the restart: many servers refuse a restart in ASCII mode, and the segment
    // would then be read from byte 0. The passive command comes before the restart too: some
    // servers forget the restart point at a passive command, so the retrieval must follow the
    // restart at once. The retrieval sends RETR alone, on this data connection; when it could
    // not be opened here, the retrieval opens its own.
    try {
        if (pConnection->SetTransferType(FTP_TRANSFER_TYPE_BINARY))
            pConnection->OpenDataConnection(FTP_TRANSFER_TYPE_BINARY);
    } catch (const CInternetException&) {
    }
    char szRest[32];
    std::snprintf(szRest, sizeof szRest, "rest %u", static_cast<unsigned>(pSegment->dwStart));
    try {
        pConnection->Command(szRest, FALSE, FTP_TRANSFER_TYPE_ASCII, 1);
        pSegment->eRange = SegmentRange::HONOURED;
    } catch (const CInternetException&) {
        // Refused: the retrieval starts at byte 0 and the worker still counts the segment's
        // length.
        pSegment->eRange = SegmentRange::IGNORED;
    }
    // The steps above carry on past refusals; a cancelled test launches nothing more.
    ThrowIfCancelled();
    std::snprintf(pSegment->szFileName, sizeof pSegment->szFileName, "%s", strFileName.c_str());
    pSegment->pOwner = this;
    pSegment->pConnection = std::move(pConnection);
    return pSegment;
}

namespace {

// After the first failed preparation, how long the others may still connect and wait for their
// greeting: as long as the failure took from the start, within these bounds. A server that
// has taken a session greets it within about the time it took to turn another away.
constexpr auto GREETING_GRACE_MIN = std::chrono::milliseconds(250);
constexpr auto GREETING_GRACE_MAX = std::chrono::milliseconds(5000);

// The preparations of a test's segments, all at once, each on a thread of its own; their results
// are taken in segment order. Once one has failed, those still connecting or waiting for their
// greeting get a short grace, then their connect is aborted: a server that turns a log-on away
// limits sessions, and one that it keeps waiting for a greeting would otherwise hold Start to
// the client's limits. Those the server has greeted carry on. Deleting it waits for every
// preparation, and closes the segments that were not taken.
class Preparations {
public:
    // What a preparation shares with the others: the abort of its connect and greeting, and
    // whether its log-on succeeded.
    struct Slot {
        AbortSignal connectAbort;
        std::atomic<bool> fLoggedOn{false};
    };
    struct Result {
        std::unique_ptr<DownloadSegment> pSegment; // null when the preparation failed
        std::exception_ptr failure;
        bool fDone = false;
    };

    // Starts prepare(i, slot i) for i = 0 to nSegments - 1; prepare returns the record or throws.
    template <class Prepare> Preparations(int nSegments, Prepare prepare) : m_nSegments(nSegments) {
        for (int i = 0; i < nSegments; ++i)
            m_threads.emplace_back([this, i, prepare] {
                Result result;
                try {
                    result.pSegment = prepare(i, m_slots[static_cast<size_t>(i)]);
                } catch (...) {
                    result.failure = std::current_exception();
                }
                finish(i, std::move(result));
            });
    }

    // Waits for preparation i to end, and takes its result.
    Result Take(int i) {
        std::unique_lock guard(m_lock);
        Result& slot = m_results[static_cast<size_t>(i)];
        waitUntil(guard, [&] { return slot.fDone; });
        return std::move(slot);
    }

    // Waits for every preparation to end.
    void JoinAll() {
        {
            std::unique_lock guard(m_lock);
            waitUntil(guard, [&] {
                return std::all_of(m_results.begin(), m_results.begin() + m_nSegments,
                                   [](const Result& r) { return r.fDone; });
            });
        }
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

    // After JoinAll: the first failure in time (the one that ended the others), or null;
    // whether it came before that preparation had logged on; how many had logged on.
    std::exception_ptr FirstFailure() const { return m_firstFailure; }
    bool FailedAtLogOn() const {
        return m_nFirstFailed >= 0 && !m_slots[static_cast<size_t>(m_nFirstFailed)].fLoggedOn;
    }
    int LoggedOn() const {
        return static_cast<int>(std::count_if(
            m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.fLoggedOn.load(); }));
    }

private:
    // Waits under guard until done() holds; once a preparation has failed and the grace has
    // passed, aborts the connect of every one still connecting or waiting for its greeting.
    template <class Done> void waitUntil(std::unique_lock<std::mutex>& guard, Done done) {
        while (!done()) {
            if (!m_firstFailure || m_fConnectsAborted) {
                m_changed.wait(guard);
            } else if (m_changed.wait_until(guard, m_graceEnd) == std::cv_status::timeout) {
                for (Slot& slot : m_slots)
                    slot.connectAbort.Raise();
                m_fConnectsAborted = true;
            }
        }
    }

    void finish(int i, Result result) {
        std::lock_guard guard(m_lock);
        if (result.failure && !m_firstFailure) {
            m_firstFailure = result.failure;
            m_nFirstFailed = i;
            const auto now = std::chrono::steady_clock::now();
            m_graceEnd =
                now +
                std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_started),
                           GREETING_GRACE_MIN, GREETING_GRACE_MAX);
        }
        result.fDone = true;
        m_results[static_cast<size_t>(i)] = std::move(result);
        m_changed.notify_all();
    }

    const int m_nSegments;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::array<Slot, MAX_SEGMENTS> m_slots;
    std::array<Result, MAX_SEGMENTS> m_results; // guarded by m_lock, as are the four below
    std::exception_ptr m_firstFailure;
    int m_nFirstFailed = -1;
    std::chrono::steady_clock::time_point m_graceEnd;
    bool m_fConnectsAborted = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::jthread> m_threads; // declared last: joined before the rest goes
};

} // namespace

DWORD CFtpDownloader::Start() {
    if (!ProbeAndPlan())
        return SIZE_UNKNOWN;
    std::string strDirectory, strFileName;
    SplitFtpPath(m_urlParts.strObject, strDirectory, strFileName);

    // Each preparation takes several round trips (connect, log-on, directory, type, passive,
    // restart): one after another, the last segment would read its first byte only after all of
    // them. They run at once, a thread each; the segments are launched in order, each as soon as
    // it and every segment before it are prepared.
    Preparations preparations(m_nSegments, [&](int i, Preparations::Slot& slot) {
        return PrepareSegment(i, strDirectory, strFileName, &slot.connectAbort, slot.fLoggedOn);
    });

    // A preparation that fails (a connection that cannot be opened) ends Start with its
    // failure, without waiting for a greeting that a full server may never send; the segments
    // launched before it keep running, the others are closed.
    bool fFailed = false;
    for (int i = 0; i < m_nSegments && !fFailed; ++i) {
        Preparations::Result result = preparations.Take(i);
        fFailed = result.failure != nullptr;
        if (!fFailed)
            LaunchSegment(i, std::move(result.pSegment));
    }
    preparations.JoinAll();
    ThrowIfCancelled();
    if (const std::exception_ptr failure = preparations.FirstFailure()) {
        NoteSegmentFailure(failure, preparations.FailedAtLogOn(), preparations.LoggedOn());
        std::rethrow_exception(failure);
    }
    return m_dwTotalSize;
}

void CFtpDownloader::NoteSegmentFailure(const std::exception_ptr& failure, bool fAtLogOn,
                                        int nLoggedOn) {
    try {
        std::rethrow_exception(failure);
    } catch (const CInternetException& e) {
        const std::string strWhy = !e.GetServerReply().empty()
                                       ? e.GetServerReply()
                                       : ProbeCause(e, m_urlParts.strServer, m_urlParts.nPort);
        const DWORD dwCode = e.GetErrorCode();
        // A server that turns a log-on away (a reply, a refused or closed connection) while
        // others are logged on limits sessions; one that does not answer in time may not.
        if (fAtLogOn && dwCode != INET_ERROR_TIMEOUT && dwCode != INET_ERROR_NAME_NOT_RESOLVED &&
            dwCode != INET_ERROR_OPERATION_CANCELLED) {
            SetStartCause("the server refused a log-on after " + std::to_string(nLoggedOn) +
                              " of the " + std::to_string(m_nSegments) +
                              " connections had logged on: " + strWhy,
                          nLoggedOn);
        } else {
            SetStartCause("a segment's connection failed: " + strWhy);
        }
    } catch (...) {
        SetStartCause("a segment's connection failed");
    }
}

void CFtpDownloader::OpenSegment(DownloadSegment* pSegment) {
    auto* pConnection = static_cast<CFtpConnection*>(pSegment->pConnection.get());
    try {
        pSegment->pFile =
            pConnection->OpenFile(pSegment->szFileName, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 1);
    } catch (const CInternetException& e) {
        // The server refused the retrieval (a restart accepted with 350 and refused here with
        // 451, no more data connections, ...): no byte of the segment, and no range either.
        if (e.GetErrorCode() == INET_ERROR_FTP_COMMAND) {
            pSegment->strError = e.GetErrorText();
            pSegment->eRange = SegmentRange::REFUSED;
        }
        throw;
    }
}
