#pragma once
// File errors. Thrown by value; an exception of this kind that leaves a message handler (or a
// dialog's initialisation) is reported by the window layer in its stop-icon box with this text.
#include <cstring>
#include <exception>
#include <string>

class CFileException : public std::exception {
public:
    // nOsError: the errno of the failed call; pszDoing: what was tried, e.g. "create".
    CFileException(int nOsError, std::string strFileName, const char* pszDoing)
        : m_lOsError(nOsError), m_strFileName(std::move(strFileName)),
          m_strText(std::string("Cannot ") + pszDoing + " " + m_strFileName + ": " +
                    std::strerror(nOsError)) {}

    const char* what() const noexcept override { return m_strText.c_str(); }

    int m_lOsError;            // errno
    std::string m_strFileName; // the file as the caller named it

private:
    std::string m_strText;
};
