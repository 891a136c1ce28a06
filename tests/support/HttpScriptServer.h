#pragma once
// A scripted HTTP/1.1 server for tests: every request head is parsed and recorded, then a
// script decides the answer. Helpers send the usual answers; a script can also stall, send
// garbage or close at any point through the socket.
#include "LoopbackServer.h"
#include "Pattern.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string head;   // request line and headers as received, CR LF included
    std::string method; // "HEAD", "GET", ...
    std::string target; // "/10MB.bin"
    std::string version;
    int connection = 0; // index of the connection it came on, in accept order

    // The value of the first header of that name (case-insensitive), if any.
    std::optional<std::string> Header(const std::string& name) const;
    // Every header line, in order, without CR LF.
    std::vector<std::string> HeaderLines() const;
    // "bytes=A-B" parsed; false when absent or another form.
    bool Range(std::uint64_t& first, std::uint64_t& last) const;
};

class HttpScriptServer {
public:
    // The script answers one request; returning false closes the connection.
    using Script = std::function<bool(const HttpRequest&, Socket&, LoopbackServer&)>;

    explicit HttpScriptServer(Script script);

    int Port() const { return m_server.Port(); }
    std::string Url(const std::string& path) const;
    std::vector<HttpRequest> Requests() const;
    int Connections() const { return m_server.Accepted(); }
    LoopbackServer& Server() { return m_server; }

    // A file of `size` pattern bytes served with Range support (206) and HEAD; with
    // fIgnoreRange every GET gets the whole file with 200.
    static Script File(std::uint64_t size, bool fIgnoreRange = false);

    // An HTTP proxy's tunnel: a CONNECT to 127.0.0.1:PORT is answered "200 Connection
    // established", then, after pause, the bytes of both ways are relayed between the client and
    // that port until either side closes. The pause lets the client read the proxy's answer
    // alone, before any byte of the server's. Any other request, or a CONNECT to another
    // host, gets 403; a port that refuses the connection, 502.
    static Script Tunnel(std::chrono::milliseconds pause);

    // Sends "HTTP/1.1 <status>" with the given extra header lines and body; a Content-Length
    // header is added only when addLength is set.
    static bool SendResponse(Socket& socket, const std::string& statusLine,
                             const std::vector<std::string>& headers, const std::string& body,
                             bool addLength = true);
    // A server of a size-byte pattern file (HEAD and GET as File) whose ranged answers come in
    // pieces of step bytes, pause apart.
    static Script Paced(std::uint64_t size, std::uint64_t step, std::chrono::milliseconds pause);
    // Sends the head of a 206 answer for bytes first to last of a file of total bytes; false
    // when the peer is gone.
    static bool SendRangeHead(Socket& socket, std::uint64_t first, std::uint64_t last,
                              std::uint64_t total);
    // Sends `count` pattern bytes from offset `first`, in chunks; false when the peer is gone.
    static bool SendPattern(Socket& socket, std::uint64_t first, std::uint64_t count,
                            LoopbackServer& server);

private:
    mutable std::mutex m_lock;
    std::vector<HttpRequest> m_requests;
    std::atomic<int> m_nextConnection{0};
    Script m_script;
    LoopbackServer m_server;
};

} // namespace testsupport
