/*
 * Builds site lists of an exact size and the server scripts that deliver them badly. Three
 * factories make the scripts: one breaks off early, one never ends, one sends a complete body.
 * BadLists() pairs each script with the text its failure must hold, so these strings have to
 * change along with the fetch's messages.
 */
#include "SiteLists.h"

#include <algorithm>

namespace testsupport {

namespace {

constexpr std::size_t MIB = 1048576;
constexpr std::size_t MAX_SITES = 10000;

// Answers with a 200 head of these header lines and then body, and ends the connection with a
// reset or a close.
HttpScriptServer::Script cutOff(std::vector<std::string> headers, std::string body, bool fReset) {
    // Captures by value, because the script runs after this function has returned.
    return [headers, body, fReset](const HttpRequest&, Socket& socket, LoopbackServer&) {
        HttpScriptServer::SendResponse(socket, "200 OK", headers, body, false);
        socket.Close(fReset);
        return false;
    };
}

// Answers with a 200 head of these header lines and then piece after piece until the client
// goes.
HttpScriptServer::Script endless(std::vector<std::string> headers, std::string piece) {
    return [headers, piece](const HttpRequest&, Socket& socket, LoopbackServer& server) {
        HttpScriptServer::SendResponse(socket, "200 OK", headers, "", false);
        // Checks Stopping() as well as Send(), so a client that keeps reading cannot hold the loop
        // once the server is to stop.
        while (!server.Stopping() && socket.Send(piece)) {
        }
        return false;
    };
}

HttpScriptServer::Script whole(std::string body) {
    return [body](const HttpRequest&, Socket& socket, LoopbackServer&) {
        return HttpScriptServer::SendResponse(socket, "200 OK", {}, body);
    };
}

} // namespace

std::string SiteListOf(std::size_t nSites, std::size_t nBytes) {
    std::string list;
    for (std::size_t i = 0; i < nSites; ++i)
        list +=
            "Site " + std::to_string(i) + ",http://127.0.0.1:9/" + std::to_string(i) + ".bin\r\n";
    while (list.size() < nBytes) { // lines of dashes, no comma in them
        // Lines are 80 bytes with their CR LF, and the last takes what remains, so the size comes
        // out exact. For SiteListOf(1, 1048577) the site line is 33 bytes, then come 13,106 full
        // lines and one of 64. A remainder of 1 has no room for CR LF and becomes a lone LF.
        const std::size_t n = std::min<std::size_t>(nBytes - list.size(), 80);
        list += n >= 2 ? std::string(n - 2, '-') + "\r\n" : "\n";
    }
    return list;
}

std::vector<BadList> BadLists() {
    // Ten site lines of 33 bytes and 4,670 bytes of dashes: valid sites arrive, but far fewer
    // bytes than the 1,048,576 announced.
    const std::string head5000 = SiteListOf(10, 5000);
    // 34 bytes, the size given in the chunk header below; a change to this text needs a new
    // header. 10,001 of these lines make 340,034 bytes, so the bound on sites is passed well
    // before the one of 1 MiB.
    const std::string line = "Endless,http://127.0.0.1:9/a.bin\r\n";
    return {
        {"cut off by a reset before its length",
         cutOff({"Content-Length: 1048576"}, head5000, true), "broke off"},
        {"cut off by a close before its length",
         cutOff({"Content-Length: 1048576"}, head5000, false), "could not be read"},
        {"cut off by a reset, without a length", cutOff({"Connection: close"}, head5000, true),
         "broke off"},
        {"a length over 1 MiB", endless({"Content-Length: 16777216"}, std::string(65536, '\n')),
         "the list is 16777216 bytes, more than the 1048576 a list may have"},
        {"a length of 1 MiB and a byte", whole(SiteListOf(1, MIB + 1)),
         "the list is 1048577 bytes, more than the 1048576 a list may have"},
        {"endless, without a length", endless({"Connection: close"}, std::string(78, '-') + "\r\n"),
         "the list is longer than the 1048576 bytes a list may have"},
        {"endless sites, chunked",
         endless({"Transfer-Encoding: chunked"},
                 "22\r\n" + line + "\r\n"), // 0x22 = 34 bytes a chunk
         "the list has more than the 10000 sites a list may have"},
        {"10,001 sites", whole(SiteListOf(MAX_SITES + 1)),
         "the list has more than the 10000 sites a list may have"},
    };
}

} // namespace testsupport
