#pragma once
// One test site of the site list: its display name and its test URL, each an owned
// NUL-terminated byte string allocated at its length plus one byte.
#include <memory>

struct SiteEntry {
    std::unique_ptr<char[]> pszName;
    std::unique_ptr<char[]> pszUrl;
};
