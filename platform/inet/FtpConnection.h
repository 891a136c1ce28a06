#pragma once
#include "platform/inet/InternetException.h"
#include "platform/inet/InternetFile.h"
#include "platform/inet/Session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AbortSignal;
class CFtpFile;

inline constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 0x00000001;
inline constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 0x00000002;
inline constexpr DWORD GENERIC_READ = 0x80000000;

// The limits of every FTP connection: connecting (name look-up excluded), waiting for one
// complete reply, and a data connection that moves no byte; and, when set, one deadline for all
// of a connection's work: no wait of the connection or its streams goes past it (each then
// throws INET_ERROR_TIMEOUT), however well the server keeps to the other limits.
struct FtpTimeouts {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds reply{30000};
    std::chrono::milliseconds stall{60000};
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Process-wide limits taken by every connection opened afterwards. The program keeps the
// defaults; tests shorten them so that fault cases end quickly.
void SetFtpTimeouts(const FtpTimeouts& timeouts);
FtpTimeouts GetFtpTimeouts();

// The password sent when the URL names no user.
inline constexpr const char* FTP_ANONYMOUS_PASSWORD = "veltrano@";

// Bytes a data stream receives ahead of its reader when reads are smaller than this: one
// receive per this many bytes. On loopback 512 KiB took a quarter less processor time per GiB
// than 64 KiB (fewer receives, and fewer window updates that wake the sender).
inline constexpr size_t FTP_READ_AHEAD = 512 * 1024;

// A logged-on FTP control connection. Opened by CInternetSession::GetFtpConnection.
// One thread uses it at a time; Abort may come from any thread. Data connections are always
// passive (EPSV, else PASV) and go to the control connection's peer address; bPassive is
// accepted for the caller's bookkeeping. TYPE is sent only when the transfer type changes.
// One transfer at a time: a stream must be closed, or read until it returns 0, before the
// next command. Failures of the connection itself (lost, timed out, aborted) throw
// CInternetException from every operation, the BOOL ones included; after Abort every call
// throws INET_ERROR_OPERATION_CANCELLED.
class CFtpConnection : public CInternetConnection {
public:
    // Connects and logs on (USER/PASS; anonymous when pszUser is null or empty). Blocks;
    // throws CInternetException carrying the server's reply on failure. Raising pSessionAbort
    // (may be null) ends every wait of the connection and its streams as Abort does, the
    // connect and log-on in this constructor included. pTimeouts, when given, are this
    // connection's limits in place of the process-wide ones. Raising pConnectAbort (may be
    // null) from another thread ends the connect and the wait for the server's greeting
    // (INET_ERROR_OPERATION_CANCELLED); once the server has greeted, the connection no longer
    // watches it: a server that has taken the session answers the log-on. pNet (may be null)
    // gives the address family and the interface of the control and data connections.
    // hooks.onConnected (may be empty) runs on the calling thread as soon as the connection is
    // up, before the greeting: the server has accepted it then, and a server that limits
    // sessions counts it from there on. It must not block. hooks.beforePassword (may be empty)
    // runs once the server has asked for the password, before it is sent; what it throws ends
    // the log-on with no password sent.
    CFtpConnection(const char* pszServer, const char* pszUser, const char* pszPassword,
                   INTERNET_PORT nPort, BOOL bPassive,
                   std::shared_ptr<const AbortSignal> pSessionAbort = nullptr,
                   const FtpTimeouts* pTimeouts = nullptr,
                   const AbortSignal* pConnectAbort = nullptr, const NetworkOptions* pNet = nullptr,
                   FtpLogOnHooks hooks = {});

    // The deadline given at opening (FtpTimeouts::deadline) no longer applies: every wait from
    // here on keeps its own limit only (a probe's connection that goes on as a segment's).
    void EndDeadline();

    // The server's address and control port as connected to ("127.0.0.1:21", "[::1]:21").
    std::string GetRemoteAddress() const;
    ~CFtpConnection() override;

    // Sends a raw command. With bResponse the transfer type is set first and a passive data
    // connection is opened; the returned stream reads the command's data. Without, the reply
    // is checked (a completion or intermediate reply is success) and nullptr returned; a raw
    // TYPE command makes the client forget the type it knew, so the next transfer sets its own.
    // Throws CInternetException carrying the reply when the server refuses.
    std::unique_ptr<CInternetFile> Command(const char* pszCommand, BOOL bResponse,
                                           DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY,
                                           DWORD dwContext = 1);

    // CWD; TRUE when the server accepted it, FALSE when it refused.
    BOOL SetCurrentDirectory(const char* pszDirectory);

    // TYPE A for FTP_TRANSFER_TYPE_ASCII, else TYPE I, unless that type is already set; the
    // transfers that follow in that type send no TYPE of their own. Set before a restart
    // command: many servers refuse a restart in ASCII mode. TRUE when the type is set, FALSE
    // when the server refused it.
    BOOL SetTransferType(DWORD dwFlags);

    // Opens the data connection of the next transfer ahead of its command: the transfer type
    // (dwFlags), EPSV (else PASV) and the connect. The next OpenFile or Command with a response
    // in that type sends only its own command and reads on this connection, so that a command
    // sent in between (a restart) is immediately followed by the transfer command, as RFC 959
    // wants: some servers forget the restart point at a passive command. A transfer in another
    // type closes it and opens its own. Throws CInternetException; after a refusal (TYPE, EPSV
    // and PASV) or a data connection that cannot be made, the connection stays usable and the
    // next transfer opens its own data connection.
    void OpenDataConnection(DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY);

    // Opens pszFileName for reading (TYPE, passive data connection, RETR) and returns its
    // stream; on the data connection OpenDataConnection opened, when there is one, with RETR
    // alone. Throws CInternetException on failure.
    std::unique_ptr<CInternetFile> OpenFile(const char* pszFileName, DWORD dwAccess = GENERIC_READ,
                                            DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY,
                                            DWORD dwContext = 1);

    // Sends a raw command that opens no data connection and reads on past preliminary replies
    // to the final one. TRUE for a completion reply, FALSE for any other: unlike Command, a
    // refusal is no exception (a failure of the connection still is). pstrReply, when given,
    // gets the final reply's text (its lines joined by LF).
    BOOL CommandSucceeds(const char* pszCommand, std::string* pstrReply = nullptr);

    // TRUE when the server's FEAT reply offers the feature: a line of its own that starts with
    // the feature's name, letter case aside. FEAT is asked once per connection; a refused FEAT
    // offers nothing.
    BOOL OffersFeature(const char* pszFeature);

    // The last line of the last reply the server sent on this connection, or empty.
    std::string GetLastReply() const;

    // How the server refused passive mode, once it has refused PASV after EPSV: both replies'
    // last lines ("EPSV: 500 Unknown command., PASV: 421 closing"); empty until then.
    std::string GetPassiveRefusal() const;

    // Closes the control connection at once (no QUIT is sent). Idempotent. Streams opened
    // from it stay valid to close and delete.
    void Close() override;
    void Abort() override;

    // The connection's state, shared with the streams opened from it, which may outlive it.
    struct Impl;

private:
    // Sets the type, opens the data connection unless one is ready for that type, sends the
    // command and returns the stream once the server has accepted it.
    std::unique_ptr<CInternetFile> startTransfer(const std::string& strCommand, DWORD dwFlags);

    std::shared_ptr<Impl> m_impl;
    std::unique_ptr<CFtpFile> m_pDataReady; // opened by OpenDataConnection, not yet used
};

// The look-up's listing of the path's folder, as it went, so that whoever needs that folder's
// listing again (the size probe) takes it from here instead of listing the folder twice.
struct FtpFolderListing {
    bool fRefused = false;    // the server refused the LIST
    std::string strRefusal;   // then: the refusal's text, as CInternetException::GetErrorText
    std::string strText;      // the listing's bytes, at most 65536 of them
    std::string strLastReply; // the connection's last reply just after the first read of the data
                              // (or after the refusal): the LIST's own when data came
    // The final reply refused a listing that sent no byte: what a read of it throws.
    std::optional<CInternetException> emptyFailure;
};

// Find-first-file on an FTP connection, through the connection's public operations. A server
// that offers MLST (FEAT, asked once per connection) is asked for the path with it, and a 2xx
// answer means found; its facts say whether the entry is a folder and give a file's size.
// Otherwise, or when MLST is refused, the path's folder is listed (LIST of the folder, ASCII)
// and a line that ends with the file's name finds it; last, the path itself is listed
// (LIST <path>) and counts as found when the listing names at least one entry. The folder's
// listing finds names that hold spaces, which some servers split LIST's argument at.
class CFtpFileFind {
public:
    explicit CFtpFileFind(CFtpConnection* pConnection, DWORD dwContext = 1);
    ~CFtpFileFind();
    CFtpFileFind(const CFtpFileFind&) = delete;
    CFtpFileFind& operator=(const CFtpFileFind&) = delete;

    // TRUE when the server lists pszPath; FALSE when its listing is empty or refused. A path
    // of 260 characters or more is not found, and nothing is sent for it. Blocks; throws
    // CInternetException when the connection fails. dwFlags (INTERNET_FLAG_RELOAD) is
    // accepted: nothing is cached.
    BOOL FindFile(const char* pszPath, DWORD dwFlags = 0);
    void Close();

    // What the last FindFile that found its path learnt of the entry: a folder (MLST
    // type=dir, or its line in the folder's listing starts with "d"), and the size the MLST
    // answer gave a file, in decimal digits as sent (empty when there was none).
    BOOL IsDirectory() const { return m_fDirectory ? TRUE : FALSE; }
    const std::string& GetSizeText() const { return m_strSize; }
    // The last FindFile's listing of the path's folder; nullopt when it listed no folder (MLST
    // answered, or the path names no file in a folder).
    const std::optional<FtpFolderListing>& GetFolderListing() const { return m_folder; }

private:
    // LIST of pszPath, at most FIND_LISTING_LIMIT bytes of it; nullopt when the server refused
    // the listing. pRecord, when given, gets how it went.
    std::optional<std::string> list(const std::string& strPath, FtpFolderListing* pRecord);

    CFtpConnection* m_pConnection;
    bool m_fDirectory = false;
    std::string m_strSize;
    std::optional<FtpFolderListing> m_folder;
};
