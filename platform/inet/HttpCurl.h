#pragma once
// What the client's HTTP transfers over libcurl share beside TLS (HttpTls.h): the network
// options and a request's header lines. Used by HttpConnection.cpp and HttpKeepAlive.cpp only.
#include "platform/inet/Session.h"

#include <curl/curl.h>
#include <string>
#include <vector>

// Sets an easy handle's address family and local interface as net says.
void ApplyNetworkOptions(CURL* easy, const NetworkOptions& net);

// A request's header lines for libcurl: own (the program's), less each line whose name a line
// of extra has, then extra (the caller's, -H). The caller frees it (curl_slist_free_all).
curl_slist* RequestHeaderList(const std::vector<std::string>& own,
                              const std::vector<std::string>& extra);
