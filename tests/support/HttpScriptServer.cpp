/*
 * Answers HTTP requests on loopback by calling a script for each one. Every connection runs a loop
 * that reads a head, splits its request line, stores a copy under the lock and then calls the
 * script, until the script returns false, no head arrives in time or the server stops. The
 * ready-made scripts are closures built on shared senders, so a body byte at file offset i is the
 * pattern's byte i whether it goes out whole, as a range or in paced pieces. The tunnel script
 * instead turns its connection into a plain byte relay and ends it afterwards.
 */
#include "HttpScriptServer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

namespace testsupport {

namespace {

// Copies the bytes of both ways between two sockets until either side closes or fails, or the
// server stops.
void relay(Socket& a, Socket& b, const LoopbackServer& srv) {
    // The two arrays run in step: what is read from fds[i] is sent to to[i], the other side.
    std::array<pollfd, 2> fds{pollfd{a.Fd(), POLLIN, 0}, pollfd{b.Fd(), POLLIN, 0}};
    std::array<Socket*, 2> to{&b, &a};
    std::string buffer(64 * 1024, '\0');
    while (!srv.Stopping()) {
        // The 100 ms limit brings the loop back to Stopping() even when both sides stay silent.
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            return;
        for (size_t i = 0; i < fds.size(); ++i) {
            // A hang-up or an error goes on to recv() as well, which then returns 0 or -1 and ends
            // the relay for both directions.
            if (fds[i].revents == 0)
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !to[i]->Send(buffer.substr(0, static_cast<size_t>(n))))
                return;
        }
    }
}

} // namespace

std::vector<std::string> HttpRequest::HeaderLines() const {
    std::vector<std::string> lines;
    size_t pos = head.find("\r\n");
    // pos stands at the CR LF before the line to be read. For "GET / HTTP/1.1", then "Host: a",
    // then the empty line: pos 14 and next 23 give the 7 characters from 16; then next is 25,
    // which is pos + 2, the empty line, and the loop ends.
    while (pos != std::string::npos) {
        const size_t next = head.find("\r\n", pos + 2);
        if (next == std::string::npos || next == pos + 2)
            break;
        lines.push_back(head.substr(pos + 2, next - pos - 2));
        pos = next;
    }
    return lines;
}

std::optional<std::string> HttpRequest::Header(const std::string& name) const {
    for (const auto& line : HeaderLines()) {
        const size_t colon = line.find(':');
        // The lengths must match first, so "Range" is not found in "If-Range" and the comparison
        // covers the whole name.
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            size_t start = colon + 1;
            while (start < line.size() && line[start] == ' ')
                ++start;
            return line.substr(start);
        }
    }
    return std::nullopt;
}

bool HttpRequest::Range(std::uint64_t& first, std::uint64_t& last) const {
    const auto value = Header("Range");
    if (!value || value->rfind("bytes=", 0) != 0)
        return false;
    const size_t dash = value->find('-');
    if (dash == std::string::npos)
        return false;
    try {
        // "bytes=0-99" gives 0 and 99. "bytes=500-" and "bytes=-500" leave one side empty, where
        // stoull throws, so they count as no range. first may already be written by then: use the
        // two values only after true.
        first = std::stoull(value->substr(6, dash - 6));
        last = std::stoull(value->substr(dash + 1));
    } catch (...) {
        return false;
    }
    return true;
}

// m_server is declared last, so the lock, the request list and the script exist before a
// connection can reach the handler.
HttpScriptServer::HttpScriptServer(Script script)
    : m_script(std::move(script)), m_server([this](Socket& socket, LoopbackServer& server) {
          // In accept order, not the order the handlers happen to start in.
          const int connection =
              socket.AcceptIndex() >= 0 ? socket.AcceptIndex() : m_nextConnection++;
          std::string head;
          while (!server.Stopping() && socket.ReadUntil("\r\n\r\n", head, 10000ms)) {
              HttpRequest request;
              request.head = head;
              request.connection = connection;
              const std::string line = head.substr(0, head.find("\r\n"));
              // The first and the last space bound the target, so a target may itself hold spaces.
              // With fewer than two spaces, target and version stay empty.
              const size_t sp1 = line.find(' ');
              const size_t sp2 = line.rfind(' ');
              request.method = line.substr(0, sp1);
              if (sp1 != std::string::npos && sp2 > sp1) {
                  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
                  request.version = line.substr(sp2 + 1);
              }
              {
                  // Recorded before the script runs, so a test sees a request whose answer stalls.
                  // The lock is released first: a slow script holds up neither Requests() nor
                  // other connections.
                  std::lock_guard lock(m_lock);
                  m_requests.push_back(request);
              }
              if (!m_script(request, socket, server))
                  return;
          }
      }) {}

std::string HttpScriptServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<HttpRequest> HttpScriptServer::Requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
}

bool HttpScriptServer::SendResponse(Socket& socket, const std::string& statusLine,
                                    const std::vector<std::string>& headers,
                                    const std::string& body, bool addLength) {
    std::string text = "HTTP/1.1 " + statusLine + "\r\n";
    for (const auto& h : headers)
        text += h + "\r\n";
    if (addLength)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return socket.Send(text);
}

HttpScriptServer::Script HttpScriptServer::Tunnel(std::chrono::milliseconds pause) {
    return [pause](const HttpRequest& r, Socket& client, LoopbackServer& srv) {
        const std::string loopback = "127.0.0.1:";
        // A refusal returns what SendResponse returns, so the client can send another request on
        // the same connection.
        if (r.method != "CONNECT" || r.target.rfind(loopback, 0) != 0)
            return SendResponse(client, "403 Forbidden", {}, "");
        const sockaddr_in address = LoopbackAddress(std::atoi(r.target.c_str() + loopback.size()));
        Socket server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (server.Fd() < 0 || ::connect(server.Fd(), reinterpret_cast<const sockaddr*>(&address),
                                         sizeof address) != 0)
            return SendResponse(client, "502 Bad Gateway", {}, "");
        if (!client.Send("HTTP/1.1 200 Connection established\r\n\r\n") || !srv.Stall(pause))
            return false;
        relay(client, server, srv);
        // Once bytes have been relayed the connection no longer carries requests for this server,
        // so it ends here.
        return false;
    };
}

HttpScriptServer::Script HttpScriptServer::Paced(std::uint64_t size, std::uint64_t step,
                                                 std::chrono::milliseconds pause) {
    return [=](const HttpRequest& r, Socket& socket, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.method != "GET" || !r.Range(first, last))
            return File(size)(r, socket, srv);
        if (!SendRangeHead(socket, first, last, size))
            return false;
        const std::uint64_t count = last - first + 1;
        // The pause comes before each piece, the first included. 250 bytes in steps of 100 go out
        // as 100, 100 and 50. step must be above 0 or the loop never advances.
        for (std::uint64_t sent = 0; sent < count; sent += step) {
            srv.Stall(pause);
            if (!SendPattern(socket, first + sent, std::min(step, count - sent), srv))
                return false;
        }
        return true;
    };
}

bool HttpScriptServer::SendRangeHead(Socket& socket, std::uint64_t first, std::uint64_t last,
                                     std::uint64_t total) {
    // Both ends are inclusive, hence the + 1: bytes 0 to 0 are one byte.
    return socket.Send(
        "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(last - first + 1) +
        "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
        std::to_string(total) + "\r\n\r\n");
}

bool HttpScriptServer::SendPattern(Socket& socket, std::uint64_t first, std::uint64_t count,
                                   LoopbackServer& server) {
    std::string chunk;
    while (count > 0 && !server.Stopping()) {
        const std::uint64_t n = std::min<std::uint64_t>(count, 64 * 1024);
        chunk.resize(n);
        FillPattern(chunk.data(), n, first);
        if (!socket.Send(chunk))
            return false;
        first += n;
        count -= n;
    }
    // Also false when the server stopped with bytes still to send.
    return count == 0;
}

HttpScriptServer::Script HttpScriptServer::File(std::uint64_t size, bool fIgnoreRange) {
    return
        [size, fIgnoreRange](const HttpRequest& request, Socket& socket, LoopbackServer& server) {
            std::uint64_t first = 0, last = 0;
            // A range that starts at or past the end counts as none and gets the whole file with
            // 200. An empty file is therefore never ranged, and size - 1 below cannot wrap.
            const bool ranged = !fIgnoreRange && request.Range(first, last) && first < size;
            if (ranged)
                last = std::min(last, size - 1);
            // For a file of 1000 bytes, "bytes=900-2000" is cut to 900-999, which makes 100.
            const std::uint64_t count = ranged ? last - first + 1 : size;
            const bool fSent =
                ranged ? SendRangeHead(socket, first, last, size)
                       : socket.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(count) +
                                     "\r\n\r\n");
            if (!fSent)
                return false;
            if (request.method == "HEAD")
                return true;
            return SendPattern(socket, ranged ? first : 0, count, server);
        };
}

} // namespace testsupport
