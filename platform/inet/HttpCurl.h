#pragma once
// What the client's HTTP transfers over libcurl share beside TLS (HttpTls.h): the network
// options and a request's header lines. Used by HttpConnection.cpp and HttpKeepAlive.cpp only.
#include "platform/inet/Session.h"

#include <curl/curl.h>
#include <string>
#include <vector>

class AbortSignal;

// Sets an easy handle's address family and local interface as net says.
void ApplyNetworkOptions(CURL* easy, const NetworkOptions& net);

// A request's header lines for libcurl: own (the program's), less each line whose name a line
// of extra has, then extra (the caller's, -H). The caller frees it (curl_slist_free_all).
curl_slist* RequestHeaderList(const std::vector<std::string>& own,
                              const std::vector<std::string>& extra);

// Lets libcurl do what it can on multi now, without waiting, recording the names of a server
// certificate it checks in peerNames. True, with result, when the transfer has ended. Throws
// CInternetException when the multi handle fails.
bool PerformOnce(CURLM* multi, std::vector<std::string>& peerNames, CURLcode& result);

// Waits at most nMs for multi's sockets, or for pAbort (may be null) to be raised.
void PollOrAbort(CURLM* multi, const AbortSignal* pAbort, int nMs);
