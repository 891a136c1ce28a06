#include "platform/inet/FtpConnection.h"

#include "platform/inet/FtpControl.h"
#include "platform/inet/FtpText.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <strings.h>

namespace {

constexpr size_t FIND_MAX_PATH = 260;        // a find path this long or longer is not found
constexpr size_t FIND_LISTING_LIMIT = 65536; // bytes of a find's listing looked at
constexpr int MAX_PRELIMINARY_REPLIES = 3;   // 1xx replies waited through before a final one

std::mutex g_timeoutsLock;
FtpTimeouts g_timeouts;

// The letter of TYPE for a transfer type: 'A' for FTP_TRANSFER_TYPE_ASCII, else 'I'.
char typeOf(DWORD dwFlags) {
    return (dwFlags & FTP_TRANSFER_TYPE_ASCII) != 0 ? 'A' : 'I';
}

[[noreturn]] void throwReply(DWORD dwError, const FtpReply& reply) {
    throw CInternetException(dwError, reply.strText, reply.strLastLine);
}

// The port of a passive reply, read by parse; throws when it has none.
INTERNET_PORT passiveReplyPort(const FtpReply& reply,
                               bool (*parse)(std::string_view, INTERNET_PORT&)) {
    INTERNET_PORT nPort = 0;
    if (!parse(reply.strText, nPort))
        throw CInternetException(INET_ERROR_BAD_RESPONSE,
                                 "Unusable passive reply: " + reply.strText);
    return nPort;
}

} // namespace

void SetFtpTimeouts(const FtpTimeouts& timeouts) {
    std::lock_guard lock(g_timeoutsLock);
    g_timeouts = timeouts;
}

FtpTimeouts GetFtpTimeouts() {
    std::lock_guard lock(g_timeoutsLock);
    return g_timeouts;
}

// The state a connection shares with its streams. One thread at a time uses it; only the
// abort signal is touched from other threads.
struct CFtpConnection::Impl {
    Impl(std::shared_ptr<const AbortSignal> pSession, const FtpTimeouts& timeouts)
        : pSessionAbort(std::move(pSession)), control(&abort, pSessionAbort.get(), timeouts) {}

    AbortSignal abort; // raised by Abort: ends every wait of the connection and its streams
    std::shared_ptr<const AbortSignal> pSessionAbort; // the session's abort, or null
    FtpControl control;
    bool fClosed = false;
    bool fEpsvRefused = false;     // the server refused EPSV once: PASV from then on
    std::string strEpsvRefusal;    // the reply that refused EPSV
    std::string strPassiveRefusal; // both refusals, once PASV was refused too
    // The transfer type in force: 'A', 'I', or none known. A session begins in ASCII (the
    // protocol's default type), so a listing on a fresh connection costs no TYPE round trip.
    char cType = 'A';
    int nOwedReplies = 0;                // final replies of closed transfers, still to be read
    bool fTransferOpen = false;          // a stream holds the connection
    std::optional<std::string> features; // the FEAT reply's text once asked; empty if refused

    void checkUsable() const {
        control.ThrowIfAborted();
        if (fClosed || !control.IsOpen())
            throw CInternetException(INET_ERROR_CONNECTION_ABORTED, "The connection is closed");
    }

    // Sends a command once the connection is free for it: no stream holding it, and the final
    // replies of closed transfers read (each within the reply limit) and dropped.
    FtpReply exchange(const std::string& strCommand) {
        checkUsable();
        if (fTransferOpen)
            throw CInternetException(INET_ERROR_GENERIC, "A transfer is still open");
        while (nOwedReplies > 0) {
            control.ReadReply();
            --nOwedReplies;
        }
        return control.Exchange(strCommand);
    }

    // Reads on past preliminary replies to the final one.
    FtpReply finalReply(FtpReply reply) {
        for (int i = 0; i < MAX_PRELIMINARY_REPLIES && reply.IsPreliminary(); ++i)
            reply = control.ReadReply();
        return reply;
    }

    // A raw command without a data connection, and its final reply. The client no longer
    // knows the server's type after a TYPE of the caller's own.
    FtpReply command(const char* pszCommand) {
        if (pszCommand == nullptr)
            throw CInternetException(INET_ERROR_GENERIC, "No command");
        if (::strncasecmp(pszCommand, "TYPE ", 5) == 0)
            cType = 0;
        return finalReply(exchange(pszCommand));
    }

    // Connects and reads the greeting, both also ended by pConnectAbort (may be null).
    void connect(const char* pszServer, INTERNET_PORT nPort, const AbortSignal* pConnectAbort,
                 const std::function<void()>& onConnected) {
        control.WatchAbort(pConnectAbort);
        control.Connect(pszServer != nullptr ? pszServer : "", nPort);
        if (onConnected)
            onConnected();
        const FtpReply greeting = finalReply(control.ReadReply());
        control.WatchAbort(nullptr);
        if (!greeting.IsCompletion())
            throwReply(INET_ERROR_CANNOT_CONNECT, greeting);
    }

    void logOn(const char* pszUser, const char* pszPassword,
               const std::function<void()>& beforePassword) {
        const bool fAnonymous = pszUser == nullptr || *pszUser == '\0';
        FtpReply reply = exchange(std::string("USER ") + (fAnonymous ? "anonymous" : pszUser));
        if (reply.IsIntermediate() && reply.nCode == 331) {
            if (beforePassword)
                beforePassword();
            const char* pszPass =
                fAnonymous ? FTP_ANONYMOUS_PASSWORD : (pszPassword != nullptr ? pszPassword : "");
            reply = exchange(std::string("PASS ") + pszPass);
        }
        if (!reply.IsCompletion())
            throwReply(INET_ERROR_LOGIN_FAILURE, reply);
    }

    // Sends TYPE only when the type changes. Returns the refusing reply, or nothing when the
    // type is set.
    std::optional<FtpReply> setType(DWORD dwFlags) {
        const char type = typeOf(dwFlags);
        if (type == cType)
            return std::nullopt;
        const FtpReply reply = exchange(std::string("TYPE ") + type);
        if (!reply.IsCompletion())
            return reply;
        cType = type;
        return std::nullopt;
    }

    INTERNET_PORT passivePort() {
        if (!fEpsvRefused) {
            const FtpReply reply = exchange("EPSV");
            if (reply.IsCompletion())
                return passiveReplyPort(reply, &ParseEpsvPort);
            fEpsvRefused = true;
            strEpsvRefusal = reply.strLastLine;
        }
        const FtpReply reply = exchange("PASV");
        if (!reply.IsCompletion()) {
            strPassiveRefusal = "EPSV: " + strEpsvRefusal + ", PASV: " + reply.strLastLine;
            throwReply(INET_ERROR_FTP_COMMAND, reply);
        }
        return passiveReplyPort(reply, &ParsePasvPort);
    }
};

// The data stream of one transfer (RETR, LIST, ...). The read that reaches the end of the data
// returns the bytes it has at once; the transfer's final reply on the control connection is
// read by the next read, or, when the stream is closed first, before the connection's next
// command. Until then the stream holds the connection.
class CFtpFile final : public CInternetFile {
public:
    CFtpFile(std::shared_ptr<CFtpConnection::Impl> impl, char cType)
        : m_impl(std::move(impl)), m_data(&m_impl->abort, &m_abort, m_impl->pSessionAbort.get()),
          m_cType(cType) {
        m_data.SetDeadline(m_impl->control.Timeouts().deadline);
    }
    ~CFtpFile() override { Close(); }

    UINT Read(void* pBuffer, UINT nCount) override;
    UINT Discard(UINT nCount) override;
    size_t Buffered() const override { return m_nEnd - m_nBegin; }
    void Close() override;
    void Abort() override { m_abort.Raise(); }

    // Connects the data connection to the control connection's peer at nPort. A failure other
    // than an abort throws INET_ERROR_DATA_CANNOT_CONNECT, naming the data port.
    void Connect(INTERNET_PORT nPort);

    // The transfer type the data connection was opened for: 'A' or 'I'.
    char Type() const { return m_cType; }

    // The server has accepted the transfer's command: the stream holds the connection.
    void Begin(bool fFinalPending) {
        m_fFinalPending = fFinalPending;
        m_fHolding = true;
        m_impl->fTransferOpen = true;
    }

private:
    // Read's and Discard's work: the bytes go to out, or nowhere when it is null.
    UINT take(char* out, UINT nCount);
    // Reads the final reply within the reply limit and frees the connection. A refusing
    // reply, or a failure to read one, is kept and thrown by this and every later read.
    void readFinalReply();
    // Gives the connection back; a final reply not yet read is left for its next command.
    void release();

    std::shared_ptr<CFtpConnection::Impl> m_impl;
    AbortSignal m_abort; // this stream's own Abort
    FtpSocket m_data;
    char m_cType;
    std::unique_ptr<char[]> m_buffer; // received bytes not yet read: [m_nBegin, m_nEnd)
    size_t m_nBegin = 0;
    size_t m_nEnd = 0;
    bool m_fDropped = false;      // [m_nBegin, m_nEnd) were dropped by the socket: a count only
    bool m_fFinalPending = false; // the transfer's final reply is still to be read
    bool m_fHolding = false;      // the stream holds the connection (fTransferOpen)
    bool m_fEnded = false;        // the data connection has ended
    bool m_fClosed = false;
    std::optional<CInternetException> m_failure; // the final reply refused, or did not come
};

void CFtpFile::Connect(INTERNET_PORT nPort) {
    sockaddr_storage addr = m_impl->control.Peer();
    if (addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(nPort);
    else
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(nPort);
    try {
        m_data.Connect(reinterpret_cast<const sockaddr*>(&addr), m_impl->control.PeerLength(),
                       m_impl->control.Timeouts().connect, m_impl->control.Local());
    } catch (const CInternetException& e) {
        if (e.GetErrorCode() == INET_ERROR_OPERATION_CANCELLED)
            throw;
        const std::string where =
            "the data connection to " + HostAndPort(m_impl->control.PeerAddress(), nPort);
        const bool fRefused = e.GetErrorText().find("refused") != std::string::npos;
        throw CInternetException(INET_ERROR_DATA_CANNOT_CONNECT,
                                 fRefused ? where + " was refused"
                                          : where + " could not be made: " + e.GetErrorText());
    }
}

UINT CFtpFile::Read(void* pBuffer, UINT nCount) {
    if (m_fDropped && m_nBegin < m_nEnd)
        throw CInternetException(INET_ERROR_GENERIC, "The transfer's next bytes were discarded");
    return take(static_cast<char*>(pBuffer), nCount);
}

UINT CFtpFile::Discard(UINT nCount) {
    return take(nullptr, nCount);
}

UINT CFtpFile::take(char* out, UINT nCount) {
    m_data.ThrowIfAborted();
    if (m_fClosed)
        throw CInternetException(INET_ERROR_GENERIC, "The transfer is closed");
    if (m_failure)
        throw *m_failure;
    const bool fDrop = out == nullptr;
    UINT got = 0;
    while (got < nCount) {
        if (m_nBegin < m_nEnd) {
            const size_t take = std::min<size_t>(nCount - got, m_nEnd - m_nBegin);
            if (!fDrop)
                std::memcpy(out + got, m_buffer.get() + m_nBegin, take);
            m_nBegin += take;
            got += static_cast<UINT>(take);
            continue;
        }
        if (m_fEnded)
            break;
        // Small reads are served from a read-ahead buffer: one receive per FTP_READ_AHEAD
        // bytes instead of one per read. Dropped bytes are counted there, not kept (the
        // buffer is only the room the receive names).
        const bool direct = !fDrop && nCount - got >= FTP_READ_AHEAD; // straight into out
        if (!direct && !m_buffer)
            m_buffer = std::make_unique_for_overwrite<char[]>(FTP_READ_AHEAD);
        char* target = direct ? out + got : m_buffer.get();
        const size_t n = m_data.Receive(target, direct ? nCount - got : FTP_READ_AHEAD,
                                        m_impl->control.Timeouts().stall, fDrop);
        if (n == 0) {
            m_fEnded = true;
            m_data.Close();
        }
        if (direct) {
            got += static_cast<UINT>(n);
        } else {
            m_nBegin = 0;
            m_nEnd = n;
            m_fDropped = fDrop;
        }
    }
    // The bytes of this read are the caller's whatever the final reply says: it waits for
    // the read that has none left to give.
    if (got == 0 && m_fEnded && m_fHolding) {
        readFinalReply();
        if (m_failure)
            throw *m_failure;
    }
    return got;
}

void CFtpFile::readFinalReply() {
    const bool fPending = m_fFinalPending;
    m_fFinalPending = false;
    release();
    if (!fPending)
        return;
    try {
        const FtpReply reply = m_impl->control.ReadReply();
        if (!reply.IsCompletion())
            m_failure.emplace(INET_ERROR_FTP_COMMAND, reply.strText);
    } catch (const CInternetException& e) {
        m_failure.emplace(e);
    }
}

void CFtpFile::release() {
    if (!m_fHolding)
        return;
    m_fHolding = false;
    m_impl->fTransferOpen = false;
    if (m_fFinalPending)
        ++m_impl->nOwedReplies;
    m_fFinalPending = false;
}

void CFtpFile::Close() {
    if (m_fClosed)
        return;
    m_fClosed = true;
    m_data.Close();
    release();
}

CFtpConnection::CFtpConnection(const char* pszServer, const char* pszUser, const char* pszPassword,
                               INTERNET_PORT nPort, BOOL,
                               std::shared_ptr<const AbortSignal> pSessionAbort,
                               const FtpTimeouts* pTimeouts, const AbortSignal* pConnectAbort,
                               const NetworkOptions* pNet, FtpLogOnHooks hooks)
    : m_impl(std::make_shared<Impl>(std::move(pSessionAbort),
                                    pTimeouts != nullptr ? *pTimeouts : GetFtpTimeouts())) {
    if (pNet != nullptr)
        m_impl->control.SetNetwork(pNet->eFamily, pNet->strInterface);
    m_impl->connect(pszServer, nPort, pConnectAbort, hooks.onConnected);
    m_impl->logOn(pszUser, pszPassword, hooks.beforePassword);
}

std::string CFtpConnection::GetRemoteAddress() const {
    const sockaddr_storage& peer = m_impl->control.Peer();
    const in_port_t nPort = peer.ss_family == AF_INET6
                                ? reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port
                                : reinterpret_cast<const sockaddr_in*>(&peer)->sin_port;
    return HostAndPort(m_impl->control.PeerAddress(), ntohs(nPort));
}

CFtpConnection::~CFtpConnection() {
    Close();
}

void CFtpConnection::OpenDataConnection(DWORD dwFlags) {
    m_pDataReady.reset();
    if (const auto refused = m_impl->setType(dwFlags))
        throwReply(INET_ERROR_FTP_COMMAND, *refused);
    const INTERNET_PORT nPort = m_impl->passivePort();
    auto pFile = std::make_unique<CFtpFile>(m_impl, typeOf(dwFlags));
    pFile->Connect(nPort);
    m_pDataReady = std::move(pFile);
}

std::unique_ptr<CInternetFile> CFtpConnection::startTransfer(const std::string& strCommand,
                                                             DWORD dwFlags) {
    std::unique_ptr<CFtpFile> pFile = std::move(m_pDataReady);
    if (!pFile || pFile->Type() != typeOf(dwFlags)) {
        pFile.reset();
        OpenDataConnection(dwFlags);
        pFile = std::move(m_pDataReady);
    }
    const FtpReply reply = m_impl->exchange(strCommand);
    if (!reply.IsPreliminary() && !reply.IsCompletion())
        throwReply(INET_ERROR_FTP_COMMAND, reply);
    // A completion reply at once means the data is already sent (or there is none).
    pFile->Begin(reply.IsPreliminary());
    return pFile;
}

std::unique_ptr<CInternetFile> CFtpConnection::Command(const char* pszCommand, BOOL bResponse,
                                                       DWORD dwFlags, DWORD) {
    if (pszCommand == nullptr)
        throw CInternetException(INET_ERROR_GENERIC, "No command");
    if (bResponse)
        return startTransfer(pszCommand, dwFlags);
    const FtpReply reply = m_impl->command(pszCommand);
    if (!reply.IsCompletion() && !reply.IsIntermediate())
        throwReply(INET_ERROR_FTP_COMMAND, reply);
    return nullptr;
}

BOOL CFtpConnection::CommandSucceeds(const char* pszCommand, std::string* pstrReply) {
    const FtpReply reply = m_impl->command(pszCommand);
    if (pstrReply != nullptr)
        *pstrReply = reply.strText;
    return reply.IsCompletion() ? TRUE : FALSE;
}

BOOL CFtpConnection::OffersFeature(const char* pszFeature) {
    if (!m_impl->features) {
        const FtpReply reply = m_impl->command("FEAT");
        m_impl->features = reply.IsCompletion() ? reply.strText : std::string();
    }
    return pszFeature != nullptr && FeatOffers(*m_impl->features, pszFeature) ? TRUE : FALSE;
}

BOOL CFtpConnection::SetCurrentDirectory(const char* pszDirectory) {
    const FtpReply reply =
        m_impl->exchange(std::string("CWD ") + (pszDirectory != nullptr ? pszDirectory : ""));
    return reply.IsCompletion() ? TRUE : FALSE;
}

BOOL CFtpConnection::SetTransferType(DWORD dwFlags) {
    return m_impl->setType(dwFlags) ? FALSE : TRUE;
}

std::unique_ptr<CInternetFile> CFtpConnection::OpenFile(const char* pszFileName, DWORD dwAccess,
                                                        DWORD dwFlags, DWORD) {
    if (dwAccess != GENERIC_READ || pszFileName == nullptr)
        throw CInternetException(INET_ERROR_GENERIC, "Files can only be opened for reading");
    return startTransfer(std::string("RETR ") + pszFileName, dwFlags);
}

std::string CFtpConnection::GetLastReply() const {
    return m_impl->control.LastReply();
}

std::string CFtpConnection::GetPassiveRefusal() const {
    return m_impl->strPassiveRefusal;
}

void CFtpConnection::EndDeadline() {
    m_impl->control.EndDeadline();
}

void CFtpConnection::Close() {
    if (m_pDataReady)
        m_pDataReady->Close();
    m_impl->fClosed = true;
    m_impl->control.Close();
}

void CFtpConnection::Abort() {
    m_impl->abort.Raise();
}

CFtpFileFind::CFtpFileFind(CFtpConnection* pConnection, DWORD) : m_pConnection(pConnection) {}

CFtpFileFind::~CFtpFileFind() {
    Close();
}

std::optional<std::string> CFtpFileFind::list(const std::string& strPath,
                                              FtpFolderListing* pRecord) {
    FtpFolderListing record;
    std::unique_ptr<CInternetFile> pList;
    try {
        pList = m_pConnection->Command(("LIST " + strPath).c_str(), TRUE, FTP_TRANSFER_TYPE_ASCII);
    } catch (const CInternetException& e) {
        if (e.GetErrorCode() != INET_ERROR_FTP_COMMAND)
            throw;
        if (pRecord != nullptr) {
            pRecord->fRefused = true;
            pRecord->strRefusal = e.GetErrorText();
            pRecord->strLastReply = m_pConnection->GetLastReply();
        }
        return std::nullopt;
    }
    std::string listing;
    char buffer[4096];
    try {
        UINT n = sizeof buffer;
        while (n == sizeof buffer && listing.size() < FIND_LISTING_LIMIT) {
            n = pList->Read(buffer, sizeof buffer);
            if (listing.empty())
                record.strLastReply = m_pConnection->GetLastReply();
            listing.append(buffer, n);
        }
    } catch (const CInternetException& e) {
        if (e.GetErrorCode() != INET_ERROR_FTP_COMMAND)
            throw;
        if (listing.empty()) {
            record.strLastReply = m_pConnection->GetLastReply();
            record.emptyFailure = e;
        }
    }
    pList->Close();
    if (pRecord != nullptr) {
        record.strText = listing;
        *pRecord = std::move(record);
    }
    return listing;
}

BOOL CFtpFileFind::FindFile(const char* pszPath, DWORD) {
    if (m_pConnection == nullptr || pszPath == nullptr || std::strlen(pszPath) >= FIND_MAX_PATH)
        return FALSE;
    m_fDirectory = false;
    m_strSize.clear();
    m_folder.reset();
    const std::string path = pszPath;
    std::string reply;
    if (m_pConnection->OffersFeature("MLST") &&
        m_pConnection->CommandSucceeds(("MLST " + path).c_str(), &reply)) {
        const FtpEntryFacts facts = ParseMlstEntry(reply);
        m_fDirectory = facts.fDirectory;
        m_strSize = facts.strSize;
        return TRUE;
    }
    // The folder's listing, when the path names a file in a folder.
    std::string folder, name;
    SplitFtpPath(path, folder, name);
    if (!name.empty()) {
        m_folder.emplace();
        const std::optional<std::string> listing = list(folder, &*m_folder);
        const std::string_view line = listing ? ListingLineNaming(*listing, name) : "";
        if (!line.empty()) {
            m_fDirectory = IsFolderLine(line);
            return TRUE;
        }
    }
    const std::optional<std::string> listing = list(path, nullptr);
    return listing && ListingNamesEntry(*listing) ? TRUE : FALSE;
}

void CFtpFileFind::Close() {}
