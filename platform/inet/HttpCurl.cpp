#include "platform/inet/HttpCurl.h"

#include "platform/inet/HttpHead.h"

#include <algorithm>

void ApplyNetworkOptions(CURL* easy, const NetworkOptions& net) {
    if (net.eFamily != IpFamily::ANY)
        curl_easy_setopt(easy, CURLOPT_IPRESOLVE,
                         net.eFamily == IpFamily::V4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    if (!net.strInterface.empty()) {
        // "if!" and "host!" keep libcurl from taking a name for a host to look up, or an
        // address for an interface's name.
        const bool fAddress = net.strInterface.find_first_of(".:") != std::string::npos;
        const std::string value = (fAddress ? "host!" : "if!") + net.strInterface;
        curl_easy_setopt(easy, CURLOPT_INTERFACE, value.c_str());
    }
}

curl_slist* RequestHeaderList(const std::vector<std::string>& own,
                              const std::vector<std::string>& extra) {
    curl_slist* list = nullptr;
    for (const std::string& line : own) {
        const bool fReplaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            return IsSameHttpName(HttpHeaderName(e), HttpHeaderName(line));
        });
        if (!fReplaced)
            list = curl_slist_append(list, line.c_str());
    }
    for (const std::string& line : extra)
        list = curl_slist_append(list, line.c_str());
    return list;
}
