/*
 * Ties an environment variable's value and a temporary directory's life to C++ scopes:
 * constructors record or create, destructors restore or delete.
 */
#include "Scoped.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

ScopedEnv::ScopedEnv(std::string strName) : m_strName(std::move(strName)) {
    if (const char* psz = std::getenv(m_strName.c_str()))
        m_previous = psz;
}

ScopedEnv::~ScopedEnv() {
    // A variable that was absent is unset again, not left as an empty string.
    Set(m_previous ? m_previous->c_str() : nullptr);
}

void ScopedEnv::Set(const char* pszValue) const {
    if (pszValue != nullptr)
        ::setenv(m_strName.c_str(), pszValue, 1);
    else
        ::unsetenv(m_strName.c_str());
}

ScratchDir::ScratchDir(const char* pszPrefix) {
    std::string strTemplate = std::string("/tmp/") + pszPrefix + "-XXXXXX";
    // mkdtemp fills in the X's in place. On failure m_strDir is not assigned, and the destructor
    // skips removal when it is empty.
    if (::mkdtemp(strTemplate.data()) != nullptr)
        m_strDir = strTemplate;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (!m_strDir.empty())
        std::filesystem::remove_all(m_strDir, ec);
}

ScopedTemp::ScopedTemp() : ScratchDir("vt-temp") {
    m_temp.Set(Dir().c_str());
}

} // namespace testsupport
