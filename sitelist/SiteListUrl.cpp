#include "sitelist/SiteListUrl.h"

#include <cstdlib>
#include <string>

namespace {
std::string g_strTestingUrl; // empty: none
} // namespace

const char* SiteListUrl() {
    if (!g_strTestingUrl.empty())
        return g_strTestingUrl.c_str();
    const char* pszUrl = std::getenv(SITE_LIST_URL_VARIABLE);
    return pszUrl != nullptr && *pszUrl != '\0' ? pszUrl : BuiltInSiteListUrl();
}

const char* BuiltInSiteListUrl() {
    return VELTRANO_SITE_LIST_URL;
}

void SetSiteListUrlForTesting(const char* pszUrl) {
    g_strTestingUrl = pszUrl != nullptr ? pszUrl : "";
}
