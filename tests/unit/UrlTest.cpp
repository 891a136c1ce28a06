#include "platform/inet/Url.h"

#include <array>
#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* url;
    BOOL ok;
    DWORD type;
    const char* server;
    const char* object;
    INTERNET_PORT port;
    const char* user;
    const char* password;
};

TEST(ParseUrl, SplitsIntoTypeServerObjectPortAndLogOn) {
    const std::array<UrlCase, 24> cases{{
        {"http://files.example.com/speed/10MB.bin", TRUE, INTERNET_SERVICE_HTTP,
         "files.example.com", "/speed/10MB.bin", 80, "", ""},
        {"HTTP://Host:8080", TRUE, INTERNET_SERVICE_HTTP, "Host", "/", 8080, "", ""},
        {"http://127.0.0.1:18080/10MiB.bin?x=1#frag", TRUE, INTERNET_SERVICE_HTTP, "127.0.0.1",
         "/10MiB.bin?x=1", 18080, "", ""},
        {"http://user:pa%3Ass@host/f", TRUE, INTERNET_SERVICE_HTTP, "host", "/f", 80, "user",
         "pa:ss"},
        {"http://user@host/f", TRUE, INTERNET_SERVICE_HTTP, "host", "/f", 80, "user", ""},
        {"http://[::1]:8080/f", TRUE, INTERNET_SERVICE_HTTP, "::1", "/f", 8080, "", ""},
        {"http://host:/f", TRUE, INTERNET_SERVICE_HTTP, "host", "/f", 80, "", ""},
        {"ftp://ftp.example.org/pub/10MB.bin", TRUE, INTERNET_SERVICE_FTP, "ftp.example.org",
         "/pub/10MB.bin", 21, "", ""},
        {"ftp://bob:@127.0.0.1:2121/a", TRUE, INTERNET_SERVICE_FTP, "127.0.0.1", "/a", 2121, "bob",
         ""},
        {"https://secure.example.com/f", TRUE, INTERNET_SERVICE_HTTPS, "secure.example.com", "/f",
         443, "", ""},
        {"gopher://g.example.com/", TRUE, INTERNET_SERVICE_GOPHER, "g.example.com", "/", 70, "",
         ""},
        {"file:///tmp/x", TRUE, INTERNET_SERVICE_FILE, "", "/tmp/x", 0, "", ""},
        {"mailto:someone@example.com", TRUE, INTERNET_SERVICE_MAILTO, "", "someone@example.com", 0,
         "", ""},
        {"foo://bar/baz", TRUE, INTERNET_SERVICE_OTHER, "bar", "/baz", 0, "", ""},
        // Canonical form: unsafe characters escaped, dot segments resolved, backslashes turned.
        {"http://h/a b/../c/./d\"e", TRUE, INTERNET_SERVICE_HTTP, "h", "/c/d%22e", 80, "", ""},
        {"http://h/../../x", TRUE, INTERNET_SERVICE_HTTP, "h", "/x", 80, "", ""},
        {"http://h\\dir\\f.bin", TRUE, INTERNET_SERVICE_HTTP, "h", "/dir/f.bin", 80, "", ""},
        {"http://h/100%", TRUE, INTERNET_SERVICE_HTTP, "h", "/100%25", 80, "", ""},
        {" http://h/f ", TRUE, INTERNET_SERVICE_HTTP, "h", "/f", 80, "", ""},
        // No host: splits, the caller refuses it.
        {"http://", TRUE, INTERNET_SERVICE_HTTP, "", "/", 80, "", ""},
        // Not URLs.
        {"", FALSE, INTERNET_SERVICE_UNKNOWN, "", "", 0, "", ""},
        {"www.example.com/10MB.bin", FALSE, INTERNET_SERVICE_UNKNOWN, "", "", 0, "", ""},
        {"http://host:99999/", FALSE, INTERNET_SERVICE_UNKNOWN, "", "", 0, "", ""},
        {"http://ho\nst/", FALSE, INTERNET_SERVICE_UNKNOWN, "", "", 0, "", ""},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UrlParts parts;
        parts.strServer = "stale";
        EXPECT_EQ(ParseUrl(c.url, parts), c.ok);
        EXPECT_EQ(parts.dwServiceType, c.type);
        EXPECT_EQ(parts.strServer, c.server);
        EXPECT_EQ(parts.strObject, c.object);
        EXPECT_EQ(parts.nPort, c.port);
        EXPECT_EQ(parts.strUser, c.user);
        EXPECT_EQ(parts.strPassword, c.password);
    }
}

TEST(ParseUrl, RejectsBadPortsAndGarbage) {
    for (const char* url :
         {"http://h:0/", "http://h:8x/", "http://[::1/", "http://h h/", ":nothing", "1http://h/",
          "http:h", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(url != nullptr ? url : "(null)");
        UrlParts parts;
        EXPECT_FALSE(ParseUrl(url, parts));
        EXPECT_TRUE(parts.strServer.empty());
    }
}

TEST(MaskUrlPassword, HidesOnlyThePassword) {
    const std::array<std::pair<const char*, const char*>, 5> cases{{
        {"ftp://bob:secret@h/f", "ftp://bob:****@h/f"},
        {"ftp://bob@h/f", "ftp://bob@h/f"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"ftp://bob:p@ss@h/f", "ftp://bob:****@h/f"},
        {"no url", "no url"},
    }};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaskUrlPassword(in), out) << in;
}

// The password as typed is masked whatever the splitter makes of the URL: most of these it
// rejects, or splits with another host.
TEST(MaskUrlPassword, FindsThePasswordInTheTextAsTyped) {
    const std::array<std::pair<const char*, const char*>, 27> cases{{
        {"http://bob:HttpSecret42@host/f.bin", "http://bob:****@host/f.bin"},
        // "/", "#" and "?" unencoded in the password.
        {"ftp://alice:Se/cret99@host/pub/f.bin", "ftp://alice:****@host/pub/f.bin"},
        {"ftp://alice:Se#cret99@host/pub/f.bin", "ftp://alice:****@host/pub/f.bin"},
        {"http://bob:Pa?ss77@host/f.bin", "http://bob:****@host/f.bin"},
        {"http://bob:a/b?c#d\\e@host:8080/f.bin", "http://bob:****@host:8080/f.bin"},
        // Without the two slashes, with one, with backslashes.
        {"http:bob:Hidden88@host/f.bin", "http:bob:****@host/f.bin"},
        {"http:/bob:Hidden88@host/f.bin", "http:/bob:****@host/f.bin"},
        {"http:\\\\bob:Hidden88@host/f.bin", "http:\\\\bob:****@host/f.bin"},
        // Percent-encoded user and password; an empty user; an empty password.
        {"ftp://al%40ice:p%40ss%2Fw%3F@host/f", "ftp://al%40ice:****@host/f"},
        {"ftp://:secret@host/f", "ftp://:****@host/f"},
        {"ftp://bob:@host/f", "ftp://bob:****@host/f"},
        // Upper-case schemes, blanks around the URL and in the password.
        {"FTP://Alice:Secret@Host/F", "FTP://Alice:****@Host/F"},
        {"HTTP:bob:Secret@host/f", "HTTP:bob:****@host/f"},
        {"  http://bob:Pa ss@host/f ", "  http://bob:****@host/f "},
        // IPv6 hosts.
        {"http://bob:pw@[::1]:8080/f.bin", "http://bob:****@[::1]:8080/f.bin"},
        {"ftp://bob:Se/cret@[::1]/pub/f.bin", "ftp://bob:****@[::1]/pub/f.bin"},
        {"http://[::1]:8080/a@b.bin", "http://[::1]:8080/a@b.bin"},
        {"http://[::1]/a:b@c", "http://[::1]/a:b@c"},
        // An "@" in the path only; a host with a port is no user with a password.
        {"http://host/mail/a@b.bin", "http://host/mail/a@b.bin"},
        {"http://127.0.0.1:8080/mail/a@b.bin", "http://127.0.0.1:8080/mail/a@b.bin"},
        {"ftp://host/pub/x:y@z", "ftp://host/pub/x:y@z"},
        {"http://host?q=a@b", "http://host?q=a@b"},
        // A password, and an "@" in the path as well: the host is the first after an "@".
        {"ftp://alice:pw@host/pub/a@b.bin", "ftp://alice:****@host/pub/a@b.bin"},
        {"ftp://alice:Se/cret@host/a@b", "ftp://alice:****@host/a@b"},
        // An "@" in the user name.
        {"http://a@b:pw@host/f", "http://a@b:****@host/f"},
        // A URL in the query has its password masked too.
        {"http://host/f?next=ftp://a:pw@x/", "http://host/f?next=ftp://a:****@x/"},
        {"", ""},
    }};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaskUrlPassword(in), out) << in;
}

// What masking finds never depends on text that masking changes: the second time finds
// "****" where the first found the password. A URL that seems to begin inside a host (after
// "h::") is no URL of its own.
TEST(MaskUrlPassword, MaskingTwiceChangesNothingMore) {
    for (const char* text : {"ftp://bob:secr9@t.27.1:.1:2p://bob:se/ret@1bin",
                             "b/f cTP://u:Pa?ss@nch HTTP://u:Pa?ss@h::c/puss@h::n",
                             "[a:b:c]/x@y http://[::1]:8080/a@b:c@d", "x:y:z@h:1/u:v:w@k"}) {
        const std::string once = MaskUrlPassword(text);
        EXPECT_EQ(MaskUrlPassword(once), once) << text;
        const std::string inText = MaskUrlPasswordsInText(text);
        EXPECT_EQ(MaskUrlPasswordsInText(inText), inText) << text;
        EXPECT_NE(once, text) << text; // each has a password
    }
}

TEST(MaskUrlPasswordsInText, MasksEveryUrlInAMessageAndNothingElse) {
    const std::array<std::pair<const char*, const char*>, 10> cases{{
        {"cannot fetch http://bob:Se/cret@host/f: 404", "cannot fetch http://bob:****@host/f: 404"},
        {"from ftp://a:x@h1/f to http:b:y@h2/g", "from ftp://a:****@h1/f to http:b:****@h2/g"},
        {"redirect to \"http://u:p?w@h/\" refused", "redirect to \"http://u:****@h/\" refused"},
        {"Location:http://u:pw@h/", "Location:http://u:****@h/"},
        // A URL ends at a blank or a control character.
        {"http://bob:pw\n@host", "http://bob:pw\n@host"},
        // Messages with colons but no URL.
        {"HTTP 404 Not Found", "HTTP 404 Not Found"},
        {"connection refused by 127.0.0.1:9", "connection refused by 127.0.0.1:9"},
        {"the log-on was refused: 530 Login incorrect.",
         "the log-on was refused: 530 Login incorrect."},
        {"could not connect to [::1]:21: timeout", "could not connect to [::1]:21: timeout"},
        {"user:alice@host 12:30", "user:alice@host 12:30"},
    }};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaskUrlPasswordsInText(in), out) << in;
}

} // namespace
