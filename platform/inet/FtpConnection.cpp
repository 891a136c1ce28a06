#include "platform/inet/FtpConnection.h"

#include "platform/inet/InternetException.h"

// Placeholder until the FTP client lands: every operation fails cleanly.
struct CFtpConnection::Impl {};

CFtpConnection::CFtpConnection(const char*, const char*, const char*, INTERNET_PORT, BOOL) {
    throw CInternetException(INET_ERROR_UNSUPPORTED_SCHEME, "FTP is not supported yet");
}
CFtpConnection::~CFtpConnection() = default;
std::unique_ptr<CInternetFile> CFtpConnection::Command(const char*, BOOL, DWORD, DWORD) {
    return nullptr;
}
BOOL CFtpConnection::SetCurrentDirectory(const char*) {
    return FALSE;
}
std::unique_ptr<CInternetFile> CFtpConnection::OpenFile(const char*, DWORD, DWORD, DWORD) {
    return nullptr;
}
void CFtpConnection::Close() {}
void CFtpConnection::Abort() {}
CFtpFileFind::CFtpFileFind(CFtpConnection* pConnection, DWORD) : m_pConnection(pConnection) {}
CFtpFileFind::~CFtpFileFind() = default;
BOOL CFtpFileFind::FindFile(const char*, DWORD) {
    return FALSE;
}
void CFtpFileFind::Close() {}
