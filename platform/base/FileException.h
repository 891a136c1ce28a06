#pragma once
// File errors. Thrown by value; an exception of this kind that leaves a message handler (or a
// dialog's initialisation) is reported by the window layer in its stop-icon box with this text.
#include <cstring>
#include <exception>
#include <string>

class CFileException : public std::exception {
public:
    // nOsError: the errno of the failed call; strFileName: the file as the caller named it;
    // pszDoing: what was tried, e.g. "create".
    CFileException(int nOsError, const std::string& strFileName, const char* pszDoing)
        : m_strText(std::string("Cannot ") + pszDoing + " " + strFileName + ": " +
                    std::strerror(nOsError)) {}

    const char* what() const noexcept override { return m_strText.c_str(); }

private:
    std::string m_strText;
};
