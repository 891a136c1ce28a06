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
                                                               const AbortSignal* pConnectAbort,
                                                               FtpLogOnHooks hooks) {
    const bool fUser = !m_urlParts.strUser.empty();
    return m_session.GetFtpConnection(
        m_urlParts.strServer.c_str(), fUser ? m_urlParts.strUser.c_str() : nullptr,
        fUser ? m_urlParts.strPassword.c_str() : nullptr, m_urlParts.nPort, TRUE, pTimeouts,
        pConnectAbort, std::move(hooks));
}

std::unique_ptr<CFtpConnection> CFtpDownloader::OpenBesideProbe(const FtpTimeouts* pTimeouts,
                                                                const AbortSignal* pConnectAbort,
                                                                std::function<void()> onConnected) {
    return OpenConnection(pTimeouts, pConnectAbort,
                          {std::move(onConnected), [this] { WaitForProbeLogOn(); }});
}

void CFtpDownloader::SetProbeLogOn(ProbeLogOn eState) {
    std::lock_guard guard(m_probeLogOnLock);
    if (m_eProbeLogOn == ProbeLogOn::PENDING)
        m_eProbeLogOn = eState;
    m_probeLogOnChanged.notify_all();
}

void CFtpDownloader::WaitForProbeLogOn() {
    std::unique_lock guard(m_probeLogOnLock);
    m_probeLogOnChanged.wait(guard, [this] { return m_eProbeLogOn != ProbeLogOn::PENDING; });
    if (m_eProbeLogOn != ProbeLogOn::LOGGED_ON)
        throw CInternetException(INET_ERROR_OPERATION_CANCELLED,
                                 "the probe's log-on failed: no other connection logs on");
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
        // The round trips' connection opens with the probe's (its log-on and idle round trips
        // are the longest chain before the segments may retrieve); once the server has accepted
        // the probe's connection, and the round trips' connection is up or has failed, the
        // segments connect and log on beside the probe. A server that limits sessions thus
        // counts the probe's and the round trips' first.
        BesideProbe();
        // The connections beside the probe send their password only once the probe's was
        // taken: a wrong one is tried once, not on every connection (a server may lock out an
        // address after a few failed log-ons).
        struct EndOfLogOn {
            CFtpDownloader& d;
            ~EndOfLogOn() { d.SetProbeLogOn(ProbeLogOn::FAILED); } // unless it was taken
        } endOfLogOn{*this};
        pConnection = OpenConnection(&probeTimeouts, nullptr, {[this] { ProbeConnected(); }, {}});
        SetProbeLogOn(ProbeLogOn::LOGGED_ON);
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
    // A probe that found something to fetch hands its logged-on connection on to a segment
    // (Start): it counts among the ten, and that segment needs no connect and log-on of its
    // own after the probe. Otherwise it closes.
    if (m_dwTotalSize != SIZE_UNKNOWN && m_dwTotalSize != 0) {
        pConnection->EndDeadline();
        m_pProbeConnection = std::move(pConnection);
        return;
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
        ProbeListing(connection, strDirectory, strFileName, finder.GetFolderListing());
    }
    finder.Close();
}

FtpFolderListing CFtpDownloader::ListFolder(CFtpConnection& connection,
                                            const std::string& strDirectory) {
    FtpFolderListing listed;
    std::unique_ptr<CInternetFile> pList;
    try {
        pList =
            connection.Command(("LIST " + strDirectory).c_str(), TRUE, FTP_TRANSFER_TYPE_ASCII, 1);
    } catch (const CInternetException& e) {
        // Refused: an empty listing, so no size. A failure of the connection (a data port
        // that cannot be reached, the probe's deadline) fails the probe.
        if (e.GetErrorCode() != INET_ERROR_FTP_COMMAND)
            throw;
        listed.fRefused = true;
        listed.strRefusal = e.GetErrorText();
    }
    std::vector<char> listing(FTP_LIST_BUFFER_SIZE);
    UINT nRead = 0;
    if (pList)
        nRead = pList->Read(listing.data(), FTP_LIST_BUFFER_SIZE);
    listed.strLastReply = connection.GetLastReply();
    if (pList)
        pList->Close();
    listed.strText.assign(listing.data(), nRead);
    return listed;
}

void CFtpDownloader::ProbeListing(CFtpConnection& connection, const std::string& strDirectory,
                                  const std::string& strFileName,
                                  const std::optional<FtpFolderListing>& lookedUp) {
    // The look-up listed the folder already (a server without MLST): its listing serves, and
    // the folder is listed once.
    const FtpFolderListing listed = lookedUp ? *lookedUp : ListFolder(connection, strDirectory);
    if (listed.fRefused)
        m_strCause = passiveCause(connection, "the listing of " + strDirectory +
                                                  " was refused: " + listed.strRefusal);
    // The one read of the listing: its first FTP_LIST_BUFFER_SIZE bytes; a listing that sent
    // none and whose final reply refused fails it.
    if (listed.emptyFailure)
        throw *listed.emptyFailure;
    m_strProbeStatus = listed.strLastReply;
    const std::string_view text = std::string_view(listed.strText).substr(0, FTP_LIST_BUFFER_SIZE);
    const std::string_view line = ListedLineOf(text, strFileName);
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

void CFtpDownloader::ReadyConnection(CFtpConnection& connection, const std::string& strDirectory,
                                     const std::function<bool()>& fGoOn) {
    if (!fGoOn())
        return;
    try {
        connection.SetCurrentDirectory(strDirectory.c_str());
    } catch (const CInternetException&) {
    }
    // Binary before the restart: many servers refuse a restart in ASCII mode, and the segment
    // would then be read from byte 0. The passive command comes before the restart too: some
    // servers forget the restart point at a passive command, so the retrieval must follow the
    // restart at once. The retrieval sends RETR alone, on this data connection; when it could
    // not be opened here, the retrieval opens its own.
    try {
        if (fGoOn() && connection.SetTransferType(FTP_TRANSFER_TYPE_BINARY) && fGoOn())
            connection.OpenDataConnection(FTP_TRANSFER_TYPE_BINARY);
    } catch (const CInternetException&) {
    }
}

std::unique_ptr<DownloadSegment>
CFtpDownloader::PrepareSegment(int i, const std::string& strDirectory,
                               const std::string& strFileName,
                               std::unique_ptr<CFtpConnection> pConnection, bool fReady) {
    auto pSegment = std::make_unique<DownloadSegment>();
    GetSegmentBounds(i, pSegment->dwStart, pSegment->dwEnd);
    // Nothing is sent on a connection of a cancelled test.
    ThrowIfCancelled();
    if (!fReady)
        ReadyConnection(*pConnection, strDirectory, [] { return true; });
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
// greeting: as long as the failure took from the plan, within these bounds. A server that
// has taken a session greets it within about the time it took to turn another away.
constexpr auto GREETING_GRACE_MIN = std::chrono::milliseconds(250);
constexpr auto GREETING_GRACE_MAX = std::chrono::milliseconds(5000);

} // namespace

// The preparations of a test's segments, all at once, each on a thread of its own. Slots whose
// connection may log on early (LogOnEarly) connect and log on while the probe still runs, once
// the gate is open (the round trips' connection up, or no round trips), and then take the
// steps that need no size (ready: directory, binary, data connection), stopping before the
// next command once a verdict leaves them out; the others wait for the plan. Plan gives the probe's
// verdict: a slot past the plan's segments closes its connection and sends nothing more; a planned
// slot without a connection (no early log-on, or one that failed: a server that limits sessions,
// while the probe held one) takes the probe's, or logs on again, once, and then changes directory,
// sets binary, opens its data connection and restarts (prepare). Results are taken in segment
// order. Once one has failed, those still connecting or waiting for their greeting get a short
// grace, then their connect is aborted: a server that turns a log-on away limits sessions, and one
// that it keeps waiting for a greeting would otherwise hold Start to the client's limits. Those the
// server has greeted carry on. Deleting it gives the verdict "nothing" if none came, waits for
// every thread, and closes the segments that were not taken.
class CFtpDownloader::Preparations {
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
    using LogOn = std::function<std::unique_ptr<CFtpConnection>(Slot&)>;
    // What a logged-on connection does before the verdict; it asks the function it is given
    // whether to go on before each command.
    using Ready = std::function<void(CFtpConnection&, const std::function<bool()>&)>;
    // The rest of slot i's preparation, with its connection, readied already when the bool
    // says so.
    using Prepare =
        std::function<std::unique_ptr<DownloadSegment>(int, std::unique_ptr<CFtpConnection>, bool)>;

    // fGateOpen: the early log-ons need not wait for OpenGate.
    Preparations(LogOn logOn, Ready ready, Prepare prepare, bool fGateOpen)
        : m_logOn(std::move(logOn)), m_ready(std::move(ready)), m_prepare(std::move(prepare)),
          m_fGateOpen(fGateOpen) {}
    ~Preparations() {
        Plan(0);
        JoinAll();
    }
    Preparations(const Preparations&) = delete;
    Preparations& operator=(const Preparations&) = delete;

    // Slots 0 to nEarly - 1 connect and log on now (once the gate is open). Once, before Plan.
    void LogOnEarly(int nEarly) {
        std::lock_guard guard(m_lock);
        if (m_nPlanned >= 0 || m_nStarted > 0)
            return;
        for (; m_nStarted < nEarly; ++m_nStarted, ++m_nRunning)
            m_threads.emplace_back([this, i = m_nStarted] { run(i, true); });
    }

    // Any thread: the early log-ons go ahead (the round trips' connection is up).
    void OpenGate() {
        std::lock_guard guard(m_lock);
        m_fGateOpen = true;
        m_changed.notify_all();
    }

    // The probe's verdict: nSegments planned (0: none). Slots past it close; planned slots not
    // started yet start now. pSpare (may be null), the probe's logged-on connection, goes to the
    // first planned slot that needs a connection after the verdict. Once; later calls do
    // nothing.
    void Plan(int nSegments, std::unique_ptr<CFtpConnection> pSpare = nullptr) {
        std::lock_guard guard(m_lock);
        if (m_nPlanned >= 0)
            return;
        m_nPlanned = nSegments;
        if (nSegments > 0)
            m_pSpare = std::move(pSpare);
        m_fGateOpen = true;
        m_planned = std::chrono::steady_clock::now();
        if (nSegments == 0)
            for (Slot& slot : m_slots)
                slot.connectAbort.Raise(); // no early connect waits on for nothing
        for (; m_nStarted < nSegments; ++m_nStarted, ++m_nRunning)
            m_threads.emplace_back([this, i = m_nStarted] { run(i, false); });
        m_changed.notify_all();
    }

    // Waits for preparation i (planned) to end, and takes its result.
    Result Take(int i) {
        std::unique_lock guard(m_lock);
        Result& slot = m_results[static_cast<size_t>(i)];
        waitUntil(guard, [&] { return slot.fDone; });
        return std::move(slot);
    }

    // Waits for every thread to end.
    void JoinAll() {
        {
            std::unique_lock guard(m_lock);
            waitUntil(guard, [&] { return m_nRunning == 0; });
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
    // Slot i's thread: the early log-on and the steps that need no size (fEarly), the
    // verdict, then the rest of the preparation.
    void run(int i, bool fEarly) {
        Slot& slot = m_slots[static_cast<size_t>(i)];
        std::unique_ptr<CFtpConnection> pConnection;
        bool fReady = false;
        if (fEarly && waitForGate(i))
            pConnection = logOnQuietly(slot);
        if (pConnection)
            fReady = readyQuietly(i, *pConnection);
        if (!waitForPlan(i)) {
            slot.fLoggedOn = false;
            pConnection.reset(); // closed: nothing more is sent on it
            finish(i, Result{}, false);
            return;
        }
        Result result;
        try {
            if (!pConnection && (pConnection = takeSpare()))
                slot.fLoggedOn = true;
            if (!pConnection)
                pConnection = m_logOn(slot);
            result.pSegment = m_prepare(i, std::move(pConnection), fReady);
        } catch (...) {
            result.failure = std::current_exception();
        }
        finish(i, std::move(result), true);
    }

    // A log-on before the verdict: its failure is kept quiet, and a planned slot then takes the
    // probe's connection or logs on again after the verdict.
    std::unique_ptr<CFtpConnection> logOnQuietly(Slot& slot) {
        try {
            return m_logOn(slot);
        } catch (...) {
            slot.fLoggedOn = false;
            return nullptr;
        }
    }

    // The steps that need no size, on an early log-on's connection, while the verdict does not
    // leave slot i out: it stops before the next command once it does. Whether they all ran;
    // a failure of the connection is left to the steps after the verdict.
    bool readyQuietly(int i, CFtpConnection& connection) {
        const auto goOn = [this, i] {
            std::lock_guard guard(m_lock);
            return m_nPlanned < 0 || i < m_nPlanned;
        };
        try {
            m_ready(connection, goOn);
        } catch (...) {
            return false;
        }
        return goOn();
    }

    // The probe's connection, once: null when there is none or another slot took it.
    std::unique_ptr<CFtpConnection> takeSpare() {
        std::lock_guard guard(m_lock);
        return std::move(m_pSpare);
    }

    // Waits until the gate is open; false when the verdict leaves slot i out.
    bool waitForGate(int i) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_fGateOpen; });
        return m_nPlanned < 0 || i < m_nPlanned;
    }

    // Waits for the verdict; whether slot i is planned.
    bool waitForPlan(int i) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_nPlanned >= 0; });
        return i < m_nPlanned;
    }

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

    void finish(int i, Result result, bool fPlanned) {
        std::lock_guard guard(m_lock);
        if (fPlanned && result.failure && !m_firstFailure) {
            m_firstFailure = result.failure;
            m_nFirstFailed = i;
            const auto now = std::chrono::steady_clock::now();
            m_graceEnd =
                now +
                std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_planned),
                           GREETING_GRACE_MIN, GREETING_GRACE_MAX);
        }
        result.fDone = true;
        m_results[static_cast<size_t>(i)] = std::move(result);
        --m_nRunning;
        m_changed.notify_all();
    }

    const LogOn m_logOn;
    const Ready m_ready;
    const Prepare m_prepare;
    std::array<Slot, MAX_SEGMENTS> m_slots;
    std::array<Result, MAX_SEGMENTS> m_results; // guarded by m_lock, as is everything below
    bool m_fGateOpen;
    int m_nPlanned = -1;                      // the verdict's segments; -1 until it came
    std::unique_ptr<CFtpConnection> m_pSpare; // the probe's connection, until a slot takes it
    int m_nStarted = 0;                       // slots 0 .. m_nStarted - 1 have their thread
    int m_nRunning = 0;                       // threads that have not finished
    std::chrono::steady_clock::time_point m_planned;
    std::exception_ptr m_firstFailure;
    int m_nFirstFailed = -1;
    std::chrono::steady_clock::time_point m_graceEnd;
    bool m_fConnectsAborted = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::jthread> m_threads; // declared last: joined before the rest goes
};

CFtpDownloader::CFtpDownloader(const char* pszUrl, const DownloaderOptions& options)
    : CDownloader(pszUrl, options) {
    m_urlParts.strObject = PercentDecode(m_urlParts.strObject);
}

CFtpDownloader::~CFtpDownloader() {
    Shutdown();
}

std::unique_ptr<CRoundTrip> CFtpDownloader::MakeRoundTrip() {
    m_fRoundTrips = true;
    return MakeFtpRoundTrip([this](const FtpTimeouts& t) {
        // The segments' early log-ons come after the round trips' connection is up (or has
        // failed): on a server that limits sessions it holds one, as it did when it logged on
        // alone before the segments.
        const auto open = [this] {
            std::lock_guard guard(m_preparationsLock);
            if (m_pPreparations)
                m_pPreparations->OpenGate();
            m_fGateOpened = true;
        };
        struct OpenAtEnd {
            const decltype(open)& f;
            ~OpenAtEnd() { f(); }
        } atEnd{open};
        return OpenBesideProbe(&t, nullptr, open);
    });
}

void CFtpDownloader::ProbeConnected() {
    std::lock_guard guard(m_preparationsLock);
    if (m_pPreparations)
        m_pPreparations->LogOnEarly(std::clamp(m_options.nConnections, 1, MAX_SEGMENTS) - 1);
}

DWORD CFtpDownloader::Start() {
    std::string strDirectory, strFileName;
    SplitFtpPath(m_urlParts.strObject, strDirectory, strFileName);
    // Each preparation takes several round trips (connect, log-on, directory, type, passive,
    // restart): one after another, the last segment would read its first byte only after all of
    // them. They run at once, a thread each, and all but one log on while the probe runs (the
    // probe's connection goes on as the tenth's); the segments are launched in order, each as soon
    // as it and every segment before it are prepared.
    {
        std::lock_guard guard(m_preparationsLock);
        m_pPreparations = std::make_unique<Preparations>(
            [this](Preparations::Slot& slot) {
                auto p = OpenBesideProbe(nullptr, &slot.connectAbort);
                slot.fLoggedOn = true;
                return p;
            },
            [&](CFtpConnection& connection, const std::function<bool()>& goOn) {
                ReadyConnection(connection, strDirectory, goOn);
            },
            [&](int i, std::unique_ptr<CFtpConnection> pConnection, bool fReady) {
                return PrepareSegment(i, strDirectory, strFileName, std::move(pConnection), fReady);
            },
            !m_fRoundTrips || m_fGateOpened);
    }
    // Whatever way Start ends, the preparations end before it returns.
    struct EndPreparations {
        CFtpDownloader& d;
        ~EndPreparations() {
            std::unique_ptr<Preparations> p;
            {
                std::lock_guard guard(d.m_preparationsLock);
                p = std::move(d.m_pPreparations);
            }
        }
    } end{*this};
    Preparations& preparations = *m_pPreparations;
    // When no segment will run (a failed probe, no size, an empty file), the early log-ons end
    // at once, whatever the server does: nothing more is sent on their connections, and the
    // test is over, so the session's abort reaches them (and the round trips' connection) in
    // the middle of a log-on too.
    const auto endEarlyLogOns = [&] {
        m_pProbeConnection.reset();
        preparations.Plan(0);
        m_session.Abort();
    };
    bool fPlanned = false;
    try {
        fPlanned =
            ProbeAndPlan([&] { preparations.Plan(m_nSegments, std::move(m_pProbeConnection)); });
    } catch (...) {
        endEarlyLogOns();
        throw;
    }
    if (!fPlanned || m_nSegments == 0) {
        endEarlyLogOns();
        return fPlanned ? m_dwTotalSize : SIZE_UNKNOWN;
    }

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
