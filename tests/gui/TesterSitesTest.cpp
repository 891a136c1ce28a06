// The site list in the window: the list at start-up, its failures, the choice of a site or of
// a custom URL, the exception box for a file error, and passwords kept out of the URL label.
#include "FtpScriptServer.h"
#include "Host.h"
#include "SiteLists.h"
#include "TesterWindow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using namespace testerwindow;
using testsupport::FreeLoopbackPort;
using testsupport::FtpScriptServer;
using testsupport::HttpRequest;
using testsupport::HttpScriptServer;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

class TesterSites : public TesterWindow {};

// ---- start-up ------------------------------------------------------------------------------

TEST_F(TesterSites, ListFetchedWithOneGetAndShownWithCustomUrlLast) {
    HttpScriptServer list(listAnswer("200 OK", "Loopback 10 MiB,http://127.0.0.1:9/10MiB.bin\r\n"
                                               "Loopback FTP,ftp://127.0.0.1:9/pub/a.bin\r\n"));
    Open(list.Url("/lists/"));
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(SiteItems(),
              (std::vector<std::string>{"Loopback 10 MiB", "Loopback FTP", CUSTOM_URL}));
    EXPECT_EQ(Sites()->currentIndex(), 0);
    EXPECT_EQ(m_pDlg->m_lblUrlCaption.GetWindowText(), "URL:");
    EXPECT_EQ(UrlLabel(), "http://127.0.0.1:9/10MiB.bin");
    EXPECT_FALSE(UrlBoxOpen());
    EXPECT_EQ(AfxGetWaitCursorCount(), 0);

    const std::vector<HttpRequest> requests = list.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/lists/"); // its headers: tests/unit/SiteListTest.cpp
    EXPECT_EQ(ReadFile(LocalCopy()), "Loopback 10 MiB,http://127.0.0.1:9/10MiB.bin\r\n"
                                     "Loopback FTP,ftp://127.0.0.1:9/pub/a.bin\r\n");
}

// Which URL wins over which: tests/unit/SiteListTest.cpp.
TEST_F(TesterSites, AWindowFetchesItsListFromTheUrlTheEnvironmentNames) {
    HttpScriptServer list(
        listAnswer("200 OK", "From the environment,http://127.0.0.1:9/e.bin\r\n"));
    const std::string envUrl = list.Url("/org/list");
    ScopedEnv variable(SITE_LIST_URL_VARIABLE);
    variable.Set(envUrl.c_str());
    SetSiteListUrlForTesting(nullptr);
    m_pDlg = std::make_unique<CTesterDlg>();
    ASSERT_TRUE(m_pDlg->Create());
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(SiteItems(), (std::vector<std::string>{"From the environment", CUSTOM_URL}));
    const std::vector<HttpRequest> requests = list.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/org/list");
}

// An administrator's file for every user, and the user's own, which wins over it.
TEST_F(TesterSites, AWindowFetchesItsListFromTheUrlASettingsFileNames) {
    HttpScriptServer userList(listAnswer("200 OK", "The user's,http://127.0.0.1:9/u.bin\r\n"));
    HttpScriptServer orgList(
        listAnswer("200 OK", "The organisation's,http://127.0.0.1:9/o.bin\r\n"));
    const ScratchDir scratch("vt-settings");
    ScopedEnv variable(SITE_LIST_URL_VARIABLE), configHome("XDG_CONFIG_HOME"),
        configDirs("XDG_CONFIG_DIRS");
    variable.Set(nullptr);
    configHome.Set((scratch.Dir() + "/user").c_str());
    configDirs.Set((scratch.Dir() + "/xdg").c_str());
    const auto write = [&](const std::string& folder, const std::string& url) {
        std::filesystem::create_directories(scratch.Dir() + folder + "/veltrano");
        std::ofstream(scratch.Dir() + folder + "/veltrano/veltrano.conf")
            << "# written by the test\nSiteListUrl=" << url << "\n";
    };
    write("/xdg", orgList.Url("/org/list"));
    SetSiteListUrlForTesting(nullptr);
    for (const char* pszExpected : {"The organisation's", "The user's"}) {
        m_pDlg = std::make_unique<CTesterDlg>();
        ASSERT_TRUE(m_pDlg->Create());
        EXPECT_TRUE(m_boxes.m_calls.empty());
        EXPECT_EQ(SiteItems(), (std::vector<std::string>{pszExpected, CUSTOM_URL}));
        write("/user", userList.Url("/mine")); // for the second window
    }
    ASSERT_EQ(orgList.Requests().size(), 1u);
    EXPECT_EQ(orgList.Requests()[0].target, "/org/list");
    ASSERT_EQ(userList.Requests().size(), 1u);
    EXPECT_EQ(userList.Requests()[0].target, "/mine");
}

TEST_F(TesterSites, FailedListShowsItsMessageBeforeTheWindowThenAnEmptySitesBox) {
    for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
        HttpScriptServer list(listAnswer(status, "A,http://127.0.0.1:9/a.bin\r\n"));
        bool fWindowShownAtBox = true;
        int nWaitCursorAtBox = -1;
        m_boxes.onBox = [&](const MessageBoxCall&) {
            fWindowShownAtBox = m_pDlg->m_hWnd->isVisible();
            nWaitCursorAtBox = AfxGetWaitCursorCount();
        };
        Open(list.Url("/"));
        m_boxes.onBox = nullptr;
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{LIST_FAILED}) << status;
        EXPECT_EQ(m_boxes.m_calls.at(0).strCaption, "Veltrano") << status;
        EXPECT_FALSE(fWindowShownAtBox) << status;
        EXPECT_EQ(nWaitCursorAtBox, 0) << status;
        EXPECT_TRUE(m_pDlg->m_hWnd->isVisible()) << status;
        EXPECT_EQ(Sites()->count(), 0) << status; // not even "Custom URL"
        EXPECT_FALSE(std::filesystem::exists(LocalCopy())) << status;

        m_boxes.m_calls.clear();
        Press();
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{SELECT_FIRST}) << status;
        ExpectIdle(status);
    }
}

// A list cut off or over its bounds is refused as a failed fetch, with its cause on stderr
// (an endless list is refused at its bound, not at the time limit), and the copy a window
// fetched before stays as it was.
TEST_F(TesterSites, ListNotWholeIsAFailedFetchWithItsCauseOnStderr) {
    const std::string old = "Old,http://127.0.0.1:9/old.bin\r\n";
    for (const testsupport::BadList& bad : testsupport::BadLists()) {
        std::ofstream(LocalCopy(), std::ios::binary | std::ios::trunc) << old;
        HttpScriptServer list(bad.script);
        testing::internal::CaptureStderr();
        Open(list.Url("/"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{LIST_FAILED}) << bad.name;
        EXPECT_EQ(Sites()->count(), 0) << bad.name;
        EXPECT_EQ(ReadFile(LocalCopy()), old) << bad.name;
        EXPECT_EQ(err.rfind("veltrano: cannot fetch the site list from " + list.Url("/") + " (", 0),
                  0u)
            << bad.name << ": " << err;
        EXPECT_NE(err.find(bad.cause), std::string::npos) << bad.name << ": " << err;
    }
}

TEST_F(TesterSites, ListUrlOfAnotherSchemeIsAFailedFetchAndSendsNothing) {
    HttpScriptServer list(listAnswer("200 OK", "A,http://127.0.0.1:9/a.bin\r\n"));
    for (const char* scheme : {"https", "ftp"}) {
        const std::string url =
            std::string(scheme) + "://127.0.0.1:" + std::to_string(list.Port()) + "/";
        testing::internal::CaptureStderr();
        Open(url);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{LIST_FAILED}) << scheme;
        EXPECT_EQ(Sites()->count(), 0) << scheme;
        EXPECT_NE(err.find(url + " (built in): the URL is not an http:// URL"), std::string::npos)
            << err;
    }
    EXPECT_EQ(list.Connections(), 0);
}

TEST_F(TesterSites, ListWithoutEntriesOffersOnlyCustomUrlAndKeepsTheTemplateTexts) {
    HttpScriptServer list(listAnswer("200 OK", "no comma\r\n,,,\r\nname only,\r\nA,unended"));
    Open(list.Url("/"));
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(SiteItems(), std::vector<std::string>{CUSTOM_URL});
    EXPECT_EQ(Sites()->currentIndex(), -1);
    EXPECT_EQ(m_pDlg->m_lblUrlCaption.GetWindowText(), "URL:");
    EXPECT_EQ(UrlLabel(), "Static");
}

TEST_F(TesterSites, AnEntryNamedCustomUrlActsAsTheCustomItem) {
    HttpScriptServer list(listAnswer("200 OK", "Custom URL,http://127.0.0.1:9/a.bin\r\n"
                                               "Site,http://127.0.0.1:9/b.bin\r\n"));
    Open(list.Url("/"));
    EXPECT_EQ(SiteItems(), (std::vector<std::string>{CUSTOM_URL, "Site", CUSTOM_URL}));
    Choose(1);
    ASSERT_FALSE(UrlBoxOpen());
    Choose(0);
    EXPECT_TRUE(UrlBoxOpen());
    EXPECT_EQ(UrlBox()->text(), "http://");
}

// ---- selection ------------------------------------------------------------------------------

TEST_F(TesterSites, CustomUrlOpensTheUrlBoxAndASiteClosesIt) {
    const std::string longUrl = "http://127.0.0.1:9/speed/files/of/the/week/100MiB.bin";
    HttpScriptServer list(
        listAnswer("200 OK", "One,http://127.0.0.1:9/one.bin\r\nTwo," + longUrl + "\r\n"));
    Open(list.Url("/"));

    Choose(2);
    EXPECT_TRUE(UrlBoxOpen());
    EXPECT_EQ(UrlBox()->text(), "http://");
    EXPECT_EQ(UrlBox()->selectedText(), "http://");
    EXPECT_TRUE(FocusInUrlBox());
    EXPECT_FALSE(m_pDlg->m_lblUrl.IsWindowVisible());

    QTest::keyClicks(UrlBox(), "ftp://127.0.0.1:9/typed.bin");
    Choose(1);
    EXPECT_EQ(UrlBox()->text(), "");
    EXPECT_FALSE(m_pDlg->m_editUrl.IsWindowEnabled());
    EXPECT_FALSE(m_pDlg->m_editUrl.IsWindowVisible());
    EXPECT_TRUE(m_pDlg->m_lblUrl.IsWindowVisible());
    EXPECT_EQ(UrlLabel(), AbbreviateUrl(longUrl));

    QTest::keyClicks(UrlBox(), "typed while closed");
    Choose(2);
    EXPECT_EQ(UrlBox()->text(), "http://");
}

TEST_F(TesterSites, ChoosingTheSelectedCustomItemAgainInTheListReopensTheUrlBox) {
    // A list without entries: "Custom URL" is the only way to a test. A refusal that closes
    // the URL box leaves the item selected; choosing it again must open the box.
    HttpScriptServer list(listAnswer("200 OK", "no entry here\r\n"));
    Open(list.Url("/"));
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/10MiB.bin";
    for (ListGesture gesture : {ListGesture::Click, ListGesture::Enter}) {
        const std::string how = gesture == ListGesture::Click ? "click" : "Enter";
        m_boxes.m_calls.clear();
        ASSERT_TRUE(PickInOpenList(Sites(), 0, gesture)) << how;
        QTest::keyClicks(UrlBox(), "https://127.0.0.1:9/custom.bin");
        Press();
        ASSERT_EQ(m_boxes.Texts(), std::vector<std::string>{NOT_VALID}) << how;
        ASSERT_FALSE(UrlBoxOpen()) << how;
        ASSERT_EQ(Sites()->currentIndex(), 0) << how;

        ASSERT_TRUE(PickInOpenList(Sites(), 0, gesture)) << how;
        EXPECT_TRUE(UrlBoxOpen()) << how;
        EXPECT_EQ(UrlBox()->text(), "http://") << how;
        EXPECT_EQ(UrlBox()->selectedText(), "http://") << how;
        EXPECT_TRUE(FocusInUrlBox()) << how;
        // Start takes the typed URL now (the port refuses it).
        QTest::keyClicks(UrlBox(), QString::fromStdString(refused));
        Press();
        EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{NOT_VALID, REFUSED})) << how;
        ExpectIdle(how);
    }
}

TEST_F(TesterSites, FileErrorGoesToTheExceptionBoxInsteadOfTheListMessage) {
    HttpScriptServer list(listAnswer("200 OK", "A,http://127.0.0.1:9/a.bin\r\n"));
    const std::string missing = m_temp.Dir() + "/missing";
    {
        const testsupport::ScopedEnv temp("TEMP");
        temp.Set(missing.c_str());
        Open(list.Url("/"));
    }
    ASSERT_EQ(m_boxes.m_calls.size(), 1u);
    EXPECT_EQ(m_boxes.m_calls[0].strText,
              "Cannot create " + missing + "/ServerList: No such file or directory");
    EXPECT_EQ(m_boxes.m_calls[0].nType & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_EQ(Sites()->count(), 0);
    EXPECT_EQ(AfxGetWaitCursorCount(), 0);
}

TEST_F(TesterSites, PasswordsNeverReachTheUrlLabelButDoReachTheServer) {
    FtpScriptServer ftp;
    ftp.SetReply("PASS", "530 Login incorrect.");
    const std::string shortUrl = ftp.Url("/pub/a.bin", "speedtest:hunter2");
    const std::string longUrl = ftp.Url("/pub/speed/files/pattern10MiB.bin", "speedtest:hunter2");
    HttpScriptServer list(
        listAnswer("200 OK", "Short," + shortUrl + "\r\nLong," + longUrl +
                                 "\r\nSecure,https://u:hunter2@127.0.0.1:9/\r\n"));
    Open(list.Url("/"));
    std::vector<std::string> shown; // the label at each step, and while each box is open
    m_boxes.onBox = [&](const MessageBoxCall&) { shown.push_back(UrlLabel()); };
    shown.push_back(UrlLabel()); // the first site
    Press();                     // refused log-on, while the label shows the site
    Choose(1);
    shown.push_back(UrlLabel());
    Choose(2);
    Press(); // not a valid URL: the entry's URL is shown again
    shown.push_back(UrlLabel());
    ChooseCustom(longUrl);
    Press(); // the custom URL is shown while the test starts
    m_boxes.onBox = nullptr;

    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{REFUSED, NOT_VALID, REFUSED}));
    ASSERT_EQ(shown.size(), 6u);
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_NE(text.find(":****@"), std::string::npos) << text;
    }
    EXPECT_EQ(shown[0], AbbreviateUrl(MaskUrlPassword(shortUrl)));
    EXPECT_EQ(shown[2], AbbreviateUrl(MaskUrlPassword(longUrl)));
    // The server was given the password itself, every time.
    int nPasswords = 0;
    for (const auto& commands : ftp.Commands())
        nPasswords += int(std::count(commands.begin(), commands.end(), "PASS hunter2"));
    EXPECT_EQ(nPasswords, 2);
}

} // namespace
