#pragma once
// Process state a test changes for its own lifetime only: an environment variable, a scratch
// directory, $TEMP. Each puts back what it found when it goes.
#include <optional>
#include <string>

namespace testsupport {

// An environment variable that comes back to its previous value (or to being unset) when this
// goes. Set(nullptr) unsets it.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string strName);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const char* pszValue) const;

private:
    std::string m_strName;
    std::optional<std::string> m_previous;
};

// A new empty directory under /tmp, named after pszPrefix, removed with all it holds when this
// goes. Dir() is empty when it could not be made.
class ScratchDir {
public:
    explicit ScratchDir(const char* pszPrefix = "vt-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Dir() const { return m_strDir; }

private:
    std::string m_strDir;
};

// A scratch directory that is $TEMP while it exists; the previous $TEMP comes back after.
class ScopedTemp : public ScratchDir {
public:
    ScopedTemp();

private:
    ScopedEnv m_temp{"TEMP"};
};

} // namespace testsupport
