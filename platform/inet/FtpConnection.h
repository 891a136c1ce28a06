#pragma once
#include "platform/inet/InternetFile.h"

#include <memory>
#include <string>

inline constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 0x00000001;
inline constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 0x00000002;
inline constexpr DWORD GENERIC_READ = 0x80000000;

// A logged-on FTP control connection. Opened by CInternetSession::GetFtpConnection.
// One thread uses it at a time; Abort may come from any thread.
class CFtpConnection : public CInternetConnection {
public:
    // Connects and logs on (USER/PASS; anonymous when pszUser is null or empty). Blocks;
    // throws CInternetException carrying the server's reply on failure.
    CFtpConnection(const char* pszServer, const char* pszUser, const char* pszPassword,
                   INTERNET_PORT nPort, BOOL bPassive);
    ~CFtpConnection() override;

    // Sends a raw command. With bResponse the transfer type is set first and a passive data
    // connection is opened; the returned stream reads the command's data. Without, the reply
    // is checked and nullptr returned. Throws CInternetException when the server refuses.
    std::unique_ptr<CInternetFile> Command(const char* pszCommand, BOOL bResponse,
                                           DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY,
                                           DWORD dwContext = 1);

    // CWD; TRUE when the server accepted it.
    BOOL SetCurrentDirectory(const char* pszDirectory);

    // Opens pszFileName for reading (TYPE, passive data connection, RETR) and returns its
    // stream. Throws CInternetException on failure.
    std::unique_ptr<CInternetFile> OpenFile(const char* pszFileName, DWORD dwAccess = GENERIC_READ,
                                            DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY,
                                            DWORD dwContext = 1);

    void Close() override;
    void Abort() override;

    struct Impl; // shared with the streams and the finder

private:
    friend class CFtpFileFind;
    std::shared_ptr<Impl> m_impl;
};

// Find-first-file on an FTP connection.
class CFtpFileFind {
public:
    explicit CFtpFileFind(CFtpConnection* pConnection, DWORD dwContext = 1);
    ~CFtpFileFind();
    CFtpFileFind(const CFtpFileFind&) = delete;
    CFtpFileFind& operator=(const CFtpFileFind&) = delete;

    // TRUE when the server knows pszPath. A path of 260 characters or more is not found.
    BOOL FindFile(const char* pszPath, DWORD dwFlags = 0);
    void Close();

private:
    CFtpConnection* m_pConnection;
};
