/*
 * Holds the steps that transfers on a libcurl multi handle have in common: network settings, the
 * merging of two sets of header lines, and the two halves of a pump loop. A caller alternates
 * PerformOnce, which does not wait, with PollOrAbort, which does, until PerformOnce returns true.
 */
#include "platform/inet/HttpCurl.h"

#include "platform/inet/AbortSignal.h"
#include "platform/inet/HttpHead.h"
#include "platform/inet/HttpTls.h"
#include "platform/inet/InternetException.h"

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
        // libcurl copies string options, so the local value may go out of scope right after this.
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

bool PerformOnce(CURLM* multi, std::vector<std::string>& peerNames, CURLcode& result) {
    int running = 0;
    CURLMcode mc = CURLM_OK;
    {
        // The verify callback runs inside curl_multi_perform and finds peerNames through a
        // thread-local pointer, so the scope has to enclose the call on this same thread.
        const CertificateNamesScope names(peerNames);
        mc = curl_multi_perform(multi, &running);
    }
    if (mc != CURLM_OK)
        throw CInternetException(INET_ERROR_GENERIC, curl_multi_strerror(mc));
    bool fDone = false;
    int queued = 0;
    // Each message is handed out once, so result must be kept here; it stays untouched while the
    // transfer is still running.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            fDone = true;
            result = msg->data.result;
        }
    }
    return fDone;
}

void PollOrAbort(CURLM* multi, const AbortSignal* pAbort, int nMs) {
    curl_waitfd abort{};
    if (pAbort != nullptr) {
        abort.fd = pAbort->Fd();
        abort.events = CURL_WAIT_POLLIN;
    }
    // curl_multi_poll, unlike curl_multi_wait, can also be ended early by curl_multi_wakeup from
    // another thread.
    curl_multi_poll(multi, pAbort != nullptr ? &abort : nullptr, pAbort != nullptr ? 1 : 0, nMs,
                    nullptr);
}
