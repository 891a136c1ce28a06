// A response body read through CHttpFile::Read, or dropped through Discard as the worker does,
// in 5120-byte reads, from a scripted server that sends it in odd pieces, pauses, closes or
// resets early, or sends more than it promised: every byte arrives once, in order (Read), and
// the count stops exactly where the body does (both). A plain answer of known length is read
// straight from the socket once its head is in; a chunked one goes through libcurl all the way.
// Abort and the session's abort end a read blocked on a silent server.
#include "HttpScriptServer.h"
#include "platform/inet/AbortSignal.h"
#include "platform/inet/HttpConnection.h"
#include "platform/inet/InternetException.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr UINT CHUNK = 5120; // the worker's read

enum class Ending { HOLD, CLOSE, RESET };

struct BodyRow {
    const char* name;
    std::uint64_t length;            // the Content-Length promised
    std::vector<std::size_t> pieces; // body bytes sent, one send each, 2 ms apart
    bool fWithHead;                  // the first piece goes out with the head, in one send
    bool fChunked;                   // the pieces as chunks (no length; length is the sum)
    Ending ending;                   // after the pieces
    std::uint64_t expected;          // bytes the reader gets
    bool fFails;                     // the read after the last byte throws
};

std::string patternBytes(std::uint64_t first, std::size_t n) {
    std::string bytes(n, '\0');
    FillPattern(bytes.data(), n, first);
    return bytes;
}

HttpScriptServer::Script bodyScript(const BodyRow& row) {
    return [row](const HttpRequest&, Socket& s, LoopbackServer& srv) {
        std::string out =
            row.fChunked
                ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(row.length) + "\r\n\r\n";
        std::uint64_t sent = 0;
        for (std::size_t i = 0; i < row.pieces.size(); ++i) {
            std::string piece = patternBytes(sent, row.pieces[i]);
            sent += row.pieces[i];
            if (row.fChunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                piece = size + piece + "\r\n";
            }
            if (i > 0 || !row.fWithHead) {
                if (!s.Send(out) || !srv.Stall(2ms))
                    return false;
                out.clear();
            }
            out += piece;
        }
        if (row.fChunked && row.ending == Ending::HOLD)
            out += "0\r\n\r\n";
        if (!s.Send(out))
            return false;
        if (row.ending == Ending::RESET)
            s.Close(true);
        else if (row.ending == Ending::HOLD)
            srv.Stall(30s);
        return false;
    };
}

// How the body is taken: Read, every byte checked against the pattern, or Discard, the
// worker's way, which only counts.
enum class Take { READ, DISCARD };

UINT takeChunk(CHttpFile& file, Take how, char* buffer) {
    return how == Take::READ ? file.Read(buffer, CHUNK) : file.Discard(CHUNK);
}

// Takes the body as the segment worker does until a read comes back short or throws. Returns
// the bytes taken; fThrew tells whether a read threw.
std::uint64_t readAll(CHttpFile& file, Take how, bool& fThrew) {
    char buffer[CHUNK];
    std::uint64_t total = 0;
    std::uint64_t wrong = 0;
    fThrew = false;
    try {
        for (;;) {
            const UINT n = takeChunk(file, how, buffer);
            for (UINT k = 0; how == Take::READ && k < n; ++k)
                wrong += static_cast<unsigned char>(buffer[k]) != PatternByte(total + k);
            total += n;
            if (n < CHUNK)
                break;
        }
        // The end stays the end: a read after it gives nothing more, or the failure.
        total += takeChunk(file, how, buffer);
    } catch (const CInternetException&) {
        fThrew = true;
    }
    EXPECT_EQ(wrong, 0u) << "bytes that differ from the file's";
    return total;
}

// Each row read and each discarded.
template <size_t N> std::vector<std::pair<Take, BodyRow>> everyWay(const BodyRow (&rows)[N]) {
    std::vector<std::pair<Take, BodyRow>> ways;
    for (const Take how : {Take::READ, Take::DISCARD})
        for (const BodyRow& row : rows)
            ways.emplace_back(how, row);
    return ways;
}

TEST(HttpBody, EveryByteOnceInOrderAndTheCountStopsAtTheBodysEnd) {
    // 1 + 7 + 5119 + 5121 + 3 + 65537 + 24212 = 100000: pieces across and inside reads.
    const std::vector<std::size_t> odd = {1, 7, 5119, 5121, 3, 65537, 24212};
    const BodyRow rows[] = {
        {"odd pieces, the head alone", 100000, odd, false, false, Ending::HOLD, 100000, false},
        {"odd pieces, the first with the head", 100000, odd, true, false, Ending::HOLD, 100000,
         false},
        {"the whole body with the head", 30000, {30000}, true, false, Ending::HOLD, 30000, false},
        {"closed right at the length", 12345, {12345}, false, false, Ending::CLOSE, 12345, false},
        {"more than the length", 50000, {20000, 50000}, false, false, Ending::HOLD, 50000, false},
        {"closed early", 100000, {30000, 12345}, false, false, Ending::CLOSE, 42345, true},
        {"reset early", 100000, {1, 20000}, true, false, Ending::RESET, 20001, true},
        {"chunked, odd pieces", 100000, odd, false, true, Ending::HOLD, 100000, false},
    };
    for (const auto& [how, row] : everyWay(rows)) {
        SCOPED_TRACE(std::string(row.name) + (how == Take::READ ? ", read" : ", discarded"));
        HttpScriptServer server(bodyScript(row));
        CHttpConnection connection("VeltranoTest", "127.0.0.1",
                                   static_cast<INTERNET_PORT>(server.Port()));
        std::unique_ptr<CHttpFile> file = connection.OpenRequest("GET", "/f");
        file->SendRequest();
        auto reading = std::async(std::launch::async, [&] {
            bool fThrew = false;
            const std::uint64_t total = readAll(*file, how, fThrew);
            return std::make_pair(total, fThrew);
        });
        const bool fEnded = reading.wait_for(20s) == std::future_status::ready;
        if (!fEnded)
            file->Abort(); // the reader hangs: end it, so that the row fails and the test goes on
        const auto [total, fThrew] = reading.get();
        EXPECT_TRUE(fEnded) << "the read did not end";
        EXPECT_EQ(total, row.expected);
        EXPECT_EQ(fThrew, row.fFails);
    }
}

// A fast body in batches with pauses between them is what gets a socket its low mark (the
// reader then waits for a batch, not for the first byte). Whether it is marked or not at the
// end, bytes that arrive below the mark must be taken without more coming: here the server
// sends its last piece but one and goes on only once the reader has counted it.
TEST(HttpBody, BytesBelowTheLowMarkAreTakenWithoutMoreComing) {
    constexpr std::uint64_t BATCH = 256 * 1024;
    constexpr int BATCHES = 48;           // 12 MiB: the reader's room is 512 KiB
    constexpr std::uint64_t PIECE = 7168; // with the batches, whole reads: a read returns short
                                          // only at the end
    constexpr std::uint64_t REST = 5000;
    constexpr std::uint64_t LENGTH = BATCH * BATCHES + PIECE + REST;
    static_assert((BATCH * BATCHES + PIECE) % CHUNK == 0);
    for (const Take how : {Take::READ, Take::DISCARD}) {
        SCOPED_TRACE(how == Take::READ ? "read" : "discarded");
        auto counted = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto heldBack = std::make_shared<std::atomic<bool>>(false);
        HttpScriptServer server([=](const HttpRequest&, Socket& s, LoopbackServer& srv) {
            if (!s.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(LENGTH) +
                        "\r\n\r\n"))
                return false;
            std::uint64_t sent = 0;
            for (int i = 0; i < BATCHES; ++i, sent += BATCH)
                if (!s.Send(patternBytes(sent, BATCH)) || !srv.Stall(2ms))
                    return false;
            if (!s.Send(patternBytes(sent, PIECE)))
                return false;
            sent += PIECE;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (counted->load() < sent && std::chrono::steady_clock::now() < deadline)
                if (!srv.Stall(1ms))
                    return false;
            heldBack->store(counted->load() < sent);
            s.Send(patternBytes(sent, REST));
            srv.Stall(30s);
            return false;
        });
        CHttpConnection connection("VeltranoTest", "127.0.0.1",
                                   static_cast<INTERNET_PORT>(server.Port()));
        std::unique_ptr<CHttpFile> file = connection.OpenRequest("GET", "/f");
        file->SendRequest();
        auto reading = std::async(std::launch::async, [&] {
            char buffer[CHUNK];
            std::uint64_t wrong = 0;
            std::uint64_t total = 0;
            try {
                for (UINT n = CHUNK; n == CHUNK;) {
                    n = takeChunk(*file, how, buffer);
                    for (UINT k = 0; how == Take::READ && k < n; ++k)
                        wrong += static_cast<unsigned char>(buffer[k]) != PatternByte(total + k);
                    total += n;
                    counted->store(total);
                }
            } catch (const CInternetException&) {
            }
            return std::make_pair(total, wrong);
        });
        const bool fEnded = reading.wait_for(30s) == std::future_status::ready;
        if (!fEnded)
            file->Abort();
        const auto [total, wrong] = reading.get();
        EXPECT_TRUE(fEnded) << "the read did not end";
        EXPECT_FALSE(heldBack->load()) << "the piece below the mark waited for more bytes";
        EXPECT_EQ(total, LENGTH);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(HttpBody, AbortEndsAReadBlockedOnASilentServer) {
    enum Abort { FILE_ABORT, SESSION_ABORT };
    for (const auto& [how, take] :
         {std::pair{FILE_ABORT, Take::READ}, std::pair{SESSION_ABORT, Take::READ},
          std::pair{FILE_ABORT, Take::DISCARD}}) {
        SCOPED_TRACE(std::string(how == FILE_ABORT ? "the file's Abort" : "the session's abort") +
                     (take == Take::READ ? ", read" : ", discarded"));
        HttpScriptServer server([](const HttpRequest&, Socket& s, LoopbackServer& srv) {
            s.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            srv.Stall(5ms);
            s.Send(patternBytes(0, 6000)); // one full read, then a part of the next
            srv.Stall(60s);
            return false;
        });
        auto abort = std::make_shared<AbortSignal>();
        CHttpConnection connection("VeltranoTest", "127.0.0.1",
                                   static_cast<INTERNET_PORT>(server.Port()), abort);
        std::unique_ptr<CHttpFile> file = connection.OpenRequest("GET", "/f");
        file->SendRequest();
        std::atomic<std::uint64_t> read{0};
        auto reading = std::async(std::launch::async, [&] {
            char buffer[CHUNK];
            try {
                for (;;)
                    read += takeChunk(*file, take, buffer);
            } catch (const CInternetException& e) {
                return e.GetErrorCode();
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (read.load() < CHUNK && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(read.load(), CHUNK); // the second read waits for its last 4240 bytes
        if (how == FILE_ABORT)
            file->Abort();
        else
            abort->Raise();
        ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(reading.get(), static_cast<DWORD>(INET_ERROR_OPERATION_CANCELLED));
    }
}

} // namespace
