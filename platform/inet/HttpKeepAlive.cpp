/*
 * Times HEAD requests over a connection that is reused where possible. Head sets up the easy
 * handle, adds it to the multi handle, pumps it to its end and takes it out again, while the
 * callbacks record the send time, the first header's arrival and the response head. The round trip
 * is the difference of the two times. Abort touches only the atomic flag and libcurl's wakeup
 * call; the rest of the state belongs to the thread that runs Head.
 */
#include "platform/inet/HttpKeepAlive.h"

#include "platform/base/TickCount.h"
#include "platform/inet/AbortSignal.h"
#include "platform/inet/HttpCurl.h"
#include "platform/inet/HttpHead.h"
#include "platform/inet/HttpTls.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <curl/curl.h>

namespace {

constexpr int POLL_MS = 1000;                  // wait between pumps; Abort wakes it at once
constexpr size_t MAX_HEADER_BYTES = 64 * 1024; // all responses' headers of one exchange
constexpr long MAX_REDIRECTS = 10;

} // namespace

// The libcurl side: one easy handle in a multi handle of its own. The connection stays in the
// multi handle's pool between exchanges, so the next exchange reuses it.
struct CHttpKeepAlive::Handle {
    // Either handle may be null when creation fails; the CHttpKeepAlive constructor checks both
    // and throws, and the destructor below copes with nulls.
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::atomic<bool> aborted{false};
    std::shared_ptr<const AbortSignal> pSessionAbort;

    // One exchange, written by the callbacks inside curl_multi_perform on the calling thread.
    std::int64_t nsSent = 0;  // the last request's last byte handed to the socket
    std::int64_t nsFirst = 0; // the first byte of the response to it
    size_t headerBytes = 0;
    HttpResponseHead head; // the latest response's
    char errorText[CURL_ERROR_SIZE] = {};
    // Filled during the TLS handshake through PerformOnce and read by fail to say which hosts the
    // certificate covers.
    std::vector<std::string> peerNames;

    explicit Handle(std::shared_ptr<const AbortSignal> pSession)
        : pSessionAbort(std::move(pSession)) {}
    // The easy handle leaves the multi handle before either is destroyed, and the header list is
    // freed last because the easy handle only points to it.
    ~Handle() {
        if (easy != nullptr) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // libcurl reports each request's head once it has handed the whole of it to the socket:
    // the moment a round trip starts. A redirect's next request starts the round trip again.
    static int onDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
        if (type == CURLINFO_HEADER_OUT) {
            auto* self = static_cast<Handle*>(user);
            self->nsSent = SteadyNanoseconds();
            // Clearing this lets onHeader stamp the answer to this request. If the first request
            // is sent at 100 and answered at 150, and the redirected one is sent at 160 and
            // answered at 205, the result is 45.
            self->nsFirst = 0;
        }
        return 0;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Handle*>(user);
        if (self->nsFirst == 0)
            self->nsFirst = SteadyNanoseconds();
        const size_t bytes = size * count;
        self->headerBytes += bytes;
        // Returning a count other than the bytes given makes libcurl end the transfer with a write
        // error; fail tells this case by headerBytes still being over the limit.
        if (self->headerBytes > MAX_HEADER_BYTES)
            return 0;
        self->head.Feed(std::string_view(data, bytes));
        return bytes;
    }

    void throwIfAborted() const {
        if (aborted.load() || (pSessionAbort && pSessionAbort->IsRaised()))
            throw CInternetException(INET_ERROR_OPERATION_CANCELLED, "The operation was cancelled");
    }

    // Runs the exchange until libcurl is done with it; its result.
    CURLcode pump() {
        // The abort check comes before each step, so a wait cut short by Abort or by the session's
        // signal leads to the throw and not to more transfer work.
        for (CURLcode result = CURLE_OK;;) {
            throwIfAborted();
            if (PerformOnce(multi, peerNames, result))
                return result;
            PollOrAbort(multi, pSessionAbort.get(), POLL_MS);
        }
    }

    [[noreturn]] void fail(CURLcode result) const {
        // This goes first because libcurl's own result for an oversized head is just a write
        // error, which would hide the cause.
        if (headerBytes > MAX_HEADER_BYTES)
            throw CInternetException(INET_ERROR_BAD_RESPONSE, "The response headers are too large");
        if (IsTlsFailure(result))
            throw CInternetException(INET_ERROR_SECURE_FAILURE,
                                     TlsFailureText(easy, result, errorText, peerNames));
        DWORD dwCode = INET_ERROR_GENERIC;
        if (result == CURLE_OPERATION_TIMEDOUT)
            dwCode = INET_ERROR_TIMEOUT;
        else if (result == CURLE_COULDNT_CONNECT)
            dwCode = INET_ERROR_CANNOT_CONNECT;
        else if (result == CURLE_COULDNT_RESOLVE_HOST)
            dwCode = INET_ERROR_NAME_NOT_RESOLVED;
        // libcurl fills errorText only for some failures; otherwise the general text of the code
        // is used.
        throw CInternetException(dwCode,
                                 errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
};

CHttpKeepAlive::CHttpKeepAlive(std::string strAgent, std::string strUrl,
                               std::shared_ptr<const AbortSignal> pSessionAbort, TlsOptions tls,
                               NetworkOptions net)
    : m_handle(std::make_unique<Handle>(std::move(pSessionAbort))), m_strAgent(std::move(strAgent)),
      m_strUrl(std::move(strUrl)), m_tls(std::move(tls)), m_net(std::move(net)) {
    if (m_handle->multi == nullptr || m_handle->easy == nullptr)
        throw CInternetException(INET_ERROR_GENERIC, "Out of memory");
}

CHttpKeepAlive::~CHttpKeepAlive() = default;

void CHttpKeepAlive::AddRequestHeaders(const char* pszHeaders) {
    std::string_view text(pszHeaders != nullptr ? pszHeaders : "");
    while (!text.empty()) {
        // For "A: 1\r\nB: 2\r\n" end is 4, "A: 1" is kept and the next pass starts at 6. The min
        // calls turn npos into the text's size, so a last line without CR LF still ends the loop.
        // Empty lines and lines without a name are dropped.
        const size_t end = std::min(text.find_first_of("\r\n"), text.size());
        if (!HttpHeaderName(text.substr(0, end)).empty())
            m_headers.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(text.find_first_not_of("\r\n", end), text.size()));
    }
}

DWORD CHttpKeepAlive::Head(std::int64_t& nsRoundTrip) {
    Handle& h = *m_handle;
    h.throwIfAborted();
    CURL* e = h.easy;
    // The list is built once and reused, so header lines added after this point are not sent.
    if (h.headers == nullptr)
        h.headers = RequestHeaderList(m_headers, m_net.headers);
    // m_strUrl may have changed since the last exchange: once a redirect has led from http to
    // https, later exchanges may only be redirected to https.
    ApplyTlsOptions(e, m_tls, m_strUrl.rfind("https:", 0) == 0);
    ApplyNetworkOptions(e, m_net);
    curl_easy_setopt(e, CURLOPT_URL, m_strUrl.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_USERAGENT, m_strAgent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's CONNECT answer
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Keeps libcurl from using signals for its timeouts, which is not workable in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The limit covers the whole exchange, redirects included, and starts anew with each Head.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.errorText);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L); // for CURLINFO_HEADER_OUT, to onDebug only
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Handle::onDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &h);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Handle::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
    // The callbacks add to these fields, so what the previous exchange left must be cleared before
    // the handle is added and can run.
    h.nsSent = h.nsFirst = 0;
    h.headerBytes = 0;
    h.head = HttpResponseHead{};
    h.errorText[0] = '\0';
    curl_multi_add_handle(h.multi, e);
    CURLcode result = CURLE_OK;
    try {
        result = h.pump();
    } catch (...) {
        // The handle has to leave the multi handle on this path as well, or it could not be added
        // again.
        curl_multi_remove_handle(h.multi, e);
        throw;
    }
    curl_multi_remove_handle(h.multi, e);
    if (result != CURLE_OK)
        h.fail(result);
    // Later exchanges go straight to where this one ended.
    if (char* pszUrl = nullptr;
        curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &pszUrl) == CURLE_OK && pszUrl != nullptr)
        m_strUrl = pszUrl;
    // nsFirst is 0 when no header came after the last request, which makes it less than nsSent, so
    // this covers a missing answer as well as a request never sent.
    if (h.nsSent == 0 || h.nsFirst < h.nsSent)
        throw CInternetException(INET_ERROR_BAD_RESPONSE, "The server sent no response");
    nsRoundTrip = h.nsFirst - h.nsSent;
    return h.head.dwStatus;
}

std::string CHttpKeepAlive::GetStatusText() const {
    const HttpResponseHead& head = m_handle->head;
    return std::to_string(head.dwStatus) + (head.strReason.empty() ? "" : " " + head.strReason);
}

void CHttpKeepAlive::Abort() {
    // The flag is set before the wakeup: in the other order the woken thread could find it still
    // false and go back to waiting. Nothing clears it, so later calls of Head throw too.
    m_handle->aborted.store(true);
    curl_multi_wakeup(m_handle->multi);
}
